/*
 * Keeps one OpenSSL digest context ready for input from construction on: updates feed it, and
 * finishing takes the digest and initialises the context again, so one object can hash several
 * messages in turn.
 */
#include "engine/crypto/Sha256.h"

#include <openssl/evp.h>

#include "engine/crypto/Aes.h"

namespace Engine {

struct Sha256::Context {
    // May be null; the Sha256 constructor checks it before use.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context(std::make_unique<Context>()) {
    if (!context->ctx || EVP_DigestInit_ex(context->ctx, EVP_sha256(), nullptr) != 1) {
        throw CryptoException("SHA-256 is not available");
    }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const uint8_t> data) {
    if (EVP_DigestUpdate(context->ctx, data.data(), data.size()) != 1)
        throw CryptoException("SHA-256 failed");
}

Sha256::Digest Sha256::Finish() {
    Digest digest{};
    unsigned int length = 0;
    // Finalising leaves the context unusable for more data until it is initialised again, hence
    // the second call.
    if (EVP_DigestFinal_ex(context->ctx, digest.data(), &length) != 1 ||
        EVP_DigestInit_ex(context->ctx, EVP_sha256(), nullptr) != 1) {
        throw CryptoException("SHA-256 failed");
    }
    return digest;
}

Sha256::Digest Sha256::Compute(std::span<const uint8_t> data) {
    Sha256 sha;
    sha.Update(data);
    return sha.Finish();
}

std::string Sha256::Hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // High half first: 0xA7 becomes "a7".
        text += kDigits[b >> 4];
        text += kDigits[b & 15];
    }
    return text;
}

}  // namespace Engine
