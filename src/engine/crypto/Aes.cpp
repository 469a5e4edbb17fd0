/*
 * Runs AES-128-ECB through OpenSSL's EVP layer, with one cipher context per transform. A transform
 * is keyed when it is created, so a later SetKey does not reach transforms already made. The
 * whole-buffer calls copy their input, pad the copy if the mode asks for it, and run a temporary
 * transform over that copy in place; deciphering takes the same path and then strips PKCS #7
 * padding. OpenSSL failures surface as exceptions that carry the library's error text.
 */
#include "engine/crypto/Aes.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <string>

namespace Engine {

namespace {

// Reports the oldest queued OpenSSL error, then empties the queue so that leftovers are not blamed
// on a later call.
[[noreturn]] void ThrowOpenSsl(const char* what) {
    unsigned long code = ERR_get_error();
    char text[256] = "unknown error";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw CryptoException(std::string(what) + ": " + text);
}

}  // namespace

struct AesTransform::Context {
    EVP_CIPHER_CTX* ctx = nullptr;
    // Freeing null does nothing, so this also holds when the constructor throws before the context
    // is made.
    ~Context() { EVP_CIPHER_CTX_free(ctx); }
};

AesTransform::AesTransform(std::span<const uint8_t> key, bool encrypting)
    : context(std::make_unique<Context>()), encrypt(encrypting) {
    if (key.size() != Aes::KeySize) throw CryptoException("AES-128 needs a 16-byte key");
    context->ctx = EVP_CIPHER_CTX_new();
    if (!context->ctx) ThrowOpenSsl("EVP_CIPHER_CTX_new");
    if (EVP_CipherInit_ex(context->ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) !=
        1) {
        ThrowOpenSsl("EVP_CipherInit_ex");
    }
    // With EVP padding off, an update puts out as many bytes as it takes in, so no final call is
    // needed and nothing is held back when deciphering. Padding is left to Aes.
    EVP_CIPHER_CTX_set_padding(context->ctx, 0);
}

AesTransform::~AesTransform() = default;

void AesTransform::TransformBlocks(const uint8_t* in, uint8_t* out, size_t length) {
    if (length % BlockSize != 0) throw CryptoException("AES-ECB transforms whole 16-byte blocks only");
    // EVP takes int lengths: large inputs go in pieces of whole blocks.
    constexpr size_t kPiece = size_t{1} << 30;
    while (length > 0) {
        size_t n = std::min(length, kPiece);
        int written = 0;
        if (EVP_CipherUpdate(context->ctx, out, &written, in, static_cast<int>(n)) != 1) {
            ThrowOpenSsl("EVP_CipherUpdate");
        }
        in += n;
        out += n;
        length -= n;
    }
}

void Aes::SetKey(std::span<const uint8_t> value) {
    if (value.size() != KeySize) {
        throw CryptoException("AES-128 needs a 16-byte key, not " + std::to_string(value.size()) + " bytes");
    }
    std::copy(value.begin(), value.end(), key.begin());
}

void Aes::SetIV(std::span<const uint8_t> value) {
    if (value.size() != iv.size()) throw CryptoException("The IV must be 16 bytes");
    std::copy(value.begin(), value.end(), iv.begin());
}

std::unique_ptr<AesTransform> Aes::CreateEncryptor() const {
    return std::make_unique<AesTransform>(key, true);
}

std::unique_ptr<AesTransform> Aes::CreateDecryptor() const {
    return std::make_unique<AesTransform>(key, false);
}

std::vector<uint8_t> Aes::Encrypt(std::span<const uint8_t> plain) const {
    constexpr size_t B = AesTransform::BlockSize;
    std::vector<uint8_t> out(plain.begin(), plain.end());
    size_t rest = plain.size() % B;
    switch (Padding) {
        case PaddingMode::None:
            if (rest != 0) throw CryptoException("The input is not whole 16-byte blocks and padding is off");
            break;
        case PaddingMode::Zeros:
            // 20 bytes leave a rest of 4 and grow by 12 to 32; 32 bytes stay as they are.
            if (rest != 0) out.resize(plain.size() + B - rest, 0);
            break;
        case PaddingMode::PKCS7:
            // 20 bytes gain twelve bytes of value 12. With a rest of 0 a full block of sixteen 16s
            // is added, so the last byte is a count in every case.
            out.resize(plain.size() + B - rest, static_cast<uint8_t>(B - rest));
            break;
    }
    CreateEncryptor()->TransformBlocks(out.data(), out.data(), out.size());
    return out;
}

std::vector<uint8_t> Aes::Decrypt(std::span<const uint8_t> enciphered) const {
    constexpr size_t B = AesTransform::BlockSize;
    if (enciphered.size() % B != 0) throw CryptoException("The length of the data to decrypt is invalid");
    std::vector<uint8_t> out(enciphered.begin(), enciphered.end());
    CreateDecryptor()->TransformBlocks(out.data(), out.data(), out.size());
    if (Padding == PaddingMode::PKCS7) {
        uint8_t n = out.empty() ? 0 : out.back();
        // The range tests come before the scan, so out.end() - n cannot fall before the start of
        // the buffer. Empty input gives n = 0 and is refused, since PKCS #7 output is never empty.
        bool valid = n >= 1 && n <= B && n <= out.size() &&
                     std::all_of(out.end() - n, out.end(), [n](uint8_t b) { return b == n; });
        if (!valid) throw CryptoException("Padding is invalid and cannot be removed");
        out.resize(out.size() - n);
    }
    return out;
}

}  // namespace Engine
