#pragma once
// AES-128 in ECB mode on OpenSSL: the platform's symmetric-cipher primitive.
//
// Aes is the algorithm object (key, IV, padding); it makes transforms, each an independent OpenSSL
// context that enciphers or deciphers whole 16-byte blocks. ECB does not use the IV; it is kept
// because callers set one. Encrypt/Decrypt do a whole buffer at once with a padding mode:
//   None   the input must be whole blocks;
//   Zeros  the last block is filled with zero bytes (nothing is added to whole blocks); deciphering
//          keeps those zeros;
//   PKCS7  1 to 16 bytes, each holding the count, always added; deciphering checks and removes them.
// Failures raise CryptoException. An Aes may make transforms for any number of users; one transform
// is used by one user at a time.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace Engine {

class CryptoException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class PaddingMode { None, Zeros, PKCS7 };

// One direction of AES-128-ECB under one key.
class AesTransform {
public:
    static constexpr size_t BlockSize = 16;

    AesTransform(std::span<const uint8_t> key, bool encrypt);
    ~AesTransform();
    AesTransform(const AesTransform&) = delete;
    AesTransform& operator=(const AesTransform&) = delete;

    [[nodiscard]] bool Encrypts() const { return encrypt; }
    // Transforms `length` bytes (a multiple of 16) from `in` to `out`; `in == out` is allowed,
    // partial overlap is not.
    void TransformBlocks(const uint8_t* in, uint8_t* out, size_t length);

private:
    struct Context;
    std::unique_ptr<Context> context;
    bool encrypt;
};

class Aes {
public:
    static constexpr size_t KeySize = 16;

    [[nodiscard]] const std::array<uint8_t, KeySize>& Key() const { return key; }
    // Raises CryptoException unless `value` is 16 bytes.
    void SetKey(std::span<const uint8_t> value);
    [[nodiscard]] const std::array<uint8_t, AesTransform::BlockSize>& IV() const { return iv; }
    void SetIV(std::span<const uint8_t> value);
    PaddingMode Padding = PaddingMode::PKCS7;

    [[nodiscard]] std::unique_ptr<AesTransform> CreateEncryptor() const;
    [[nodiscard]] std::unique_ptr<AesTransform> CreateDecryptor() const;

    [[nodiscard]] std::vector<uint8_t> Encrypt(std::span<const uint8_t> plain) const;
    // Raises CryptoException for a length that is not whole blocks, or bad PKCS #7 padding.
    [[nodiscard]] std::vector<uint8_t> Decrypt(std::span<const uint8_t> enciphered) const;

private:
    std::array<uint8_t, KeySize> key{};
    std::array<uint8_t, AesTransform::BlockSize> iv{};
};

}  // namespace Engine
