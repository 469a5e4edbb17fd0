#pragma once
// The stream of the seekable bundle cipher. The byte at absolute position p of the base stream is
// XORed with byte (p mod 16) of AES-128-ECB(key, counter block b), b = floor(p / 16) + 1 written as a
// 64-bit little-endian integer followed by 8 zero bytes. The same XOR enciphers and deciphers.
//
// Key: PBKDF1 with SHA-1 and 100 iterations over the UTF-8 password followed by the 16-byte salt
// (the first hash is SHA-1 of that concatenation, each further hash SHA-1 of the one before); the
// key is the first 16 bytes of the 100th hash.
//
// The stream keeps no position of its own: Read and Write use the base stream's position at the
// moment of the call, so seeking and reading in any order decipher correctly. CanRead, CanWrite,
// CanSeek, Length, Position, Seek, SetLength and Flush pass straight to the base stream.
// Write(buffer, offset, count) enciphers the caller's bytes in place and leaves them so;
// Write(span<const uint8_t>) works on a copy.
//
// Keystream blocks are computed in batches rather than one cipher call per 16 bytes: on processors
// with AES instructions, eight counter blocks at a time in registers, fused with the XOR
// (AesNiCounter); elsewhere through the EVP encryptor, up to 257 counter blocks per call into buffers
// kept by the stream. The output is the same either way (tests compare the two); only the speed
// differs.
//
// autoDisposeBaseStream is true: disposing the stream disposes the base stream. Not thread-safe.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "content/AesNiCounter.h"
#include "engine/crypto/Aes.h"
#include "engine/stream/Stream.h"

namespace Lark {

class SeekableAesStream final : public Engine::Stream {
public:
    SeekableAesStream(std::shared_ptr<Engine::Stream> baseStream, const std::string& password,
                      std::span<const uint8_t> salt);
    ~SeekableAesStream() override { Dispose(); }

    [[nodiscard]] bool autoDisposeBaseStream() const { return autoDispose; }

    [[nodiscard]] bool CanRead() const override { return baseStream && baseStream->CanRead(); }
    [[nodiscard]] bool CanWrite() const override { return baseStream && baseStream->CanWrite(); }
    [[nodiscard]] bool CanSeek() const override { return baseStream && baseStream->CanSeek(); }
    [[nodiscard]] int64_t Length() const override;
    [[nodiscard]] int64_t Position() const override;
    void SetPosition(int64_t value) override;
    int64_t Seek(int64_t offset, Engine::SeekOrigin origin) override;
    void SetLength(int64_t value) override;
    void Flush() override;

    // Turns the AES-instruction path off (or back on, where the processor has it) for every stream,
    // so that tests and benchmarks can run the EVP path too.
    static void SetHardwarePathEnabled(bool enabled);

    // The derived key (for tests and tools that check the derivation).
    static std::array<uint8_t, 16> DeriveKey(const std::string& password, std::span<const uint8_t> salt);
    // Applies the keystream in place to the `count` bytes of `buffer` from `offset`, the byte at
    // `offset` standing at stream position `streamPos` (std::out_of_range outside the buffer or for
    // a negative position).
    void cipher(std::span<uint8_t> buffer, size_t offset, size_t count, int64_t streamPos);

protected:
    size_t ReadCore(uint8_t* data, size_t count) override;
    void WriteCore(const uint8_t* data, size_t count) override;
    void WriteInPlace(uint8_t* data, size_t count) override;
    void DisposeCore() override;

private:
    // The keystream from `in` to `out` (`in` may be `out`), `count` bytes from `streamPos` >= 0.
    void Apply(const uint8_t* in, uint8_t* out, size_t count, int64_t streamPos);

    static constexpr size_t B = Engine::AesTransform::BlockSize;
    // 4 KiB plus one block: an unaligned 4 KiB read is one cipher call.
    static constexpr size_t kBatchBlocks = 257;

    std::shared_ptr<Engine::Stream> baseStream;
    std::unique_ptr<Engine::Aes> aes;
    std::unique_ptr<Engine::AesTransform> encryptor;
    bool autoDispose = true;
    AesNiCounter::RoundKeys roundKeys{};
    // Counter blocks (their upper 8 bytes stay zero) and the keystream made from them.
    std::unique_ptr<std::array<uint8_t, kBatchBlocks * B>> counters;
    std::unique_ptr<std::array<uint8_t, kBatchBlocks * B>> keystream;
};

}  // namespace Lark
