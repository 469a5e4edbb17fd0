/*
 * Makes, loads, exports and uses Ed25519 keys through OpenSSL's EVP_PKEY. The factory functions
 * put the OpenSSL key into a shared handle and record whether it has a private part; that flag,
 * not OpenSSL, decides whether signing and private export are allowed. PEM text passes through
 * in-memory BIOs, while the Base64 form goes through the raw 32 bytes. Error paths empty OpenSSL's
 * error queue, so one failure does not colour the message of the next.
 */
#include "engine/crypto/Ed25519.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>

#include "engine/crypto/Aes.h"
#include "engine/crypto/Base64.h"

namespace Engine {

// Sole owner of the EVP_PKEY. Factories create the handle before the key, so a throw after
// loading, such as for a wrong key type, still frees it.
struct Ed25519Key::Handle {
    EVP_PKEY* pkey = nullptr;
    ~Handle() { EVP_PKEY_free(pkey); }
};

namespace {

std::string OpenSslError() {
    char text[256] = "unknown error";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return text;
}

// Binary mode keeps the file's bytes as they are, without line-end translation.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CryptoException("Cannot read the key file " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The BIO reads the caller's memory without copying it, so `pem` has to stay alive only for this
// call. The caller owns the returned key; null means that parsing failed, with the reason left in
// OpenSSL's error queue.
EVP_PKEY* ReadPem(std::string_view pem, bool isPrivate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                  BIO_free);
    if (!bio) return nullptr;
    return isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                     : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
}

std::string WritePem(EVP_PKEY* key, bool isPrivate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // With no cipher given, the private key text is written unencrypted, so loading it back needs
    // no passphrase.
    int ok = isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                       : PEM_write_bio_PUBKEY(bio.get(), key);
    if (ok != 1) throw CryptoException("Cannot write the key: " + OpenSslError());
    char* data = nullptr;
    long length = BIO_get_mem_data(bio.get(), &data);
    // `data` points into the BIO's own buffer; the string copies it before the BIO is freed on
    // return.
    return {data, static_cast<size_t>(length)};
}

}  // namespace

// Copies of a key share one handle, so copying is cheap and the EVP_PKEY lives until the last copy
// goes.
Ed25519Key::Ed25519Key(std::shared_ptr<Handle> handle, bool isPrivate)
    : key(std::move(handle)), hasPrivate(isPrivate) {}

Ed25519Key Ed25519Key::Generate() {
    auto handle = std::make_shared<Handle>();
    handle->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!handle->pkey) throw CryptoException("Cannot make an Ed25519 key: " + OpenSslError());
    return {handle, true};
}

Ed25519Key Ed25519Key::FromPrivateKeyPem(std::string_view pem) {
    auto handle = std::make_shared<Handle>();
    handle->pkey = ReadPem(pem, true);
    // The PEM readers accept other key types too, such as RSA or EC, so the type has to be checked
    // after a successful parse.
    if (!handle->pkey || EVP_PKEY_get_id(handle->pkey) != EVP_PKEY_ED25519) {
        ERR_clear_error();
        throw CryptoException("Not an Ed25519 private key in PEM form");
    }
    return {handle, true};
}

Ed25519Key Ed25519Key::LoadPrivateKeyPem(const std::filesystem::path& path) {
    try {
        return FromPrivateKeyPem(ReadText(path));
    } catch (const CryptoException& e) {
        // FromPrivateKeyPem sees only text and cannot name the file, so the path is added here.
        throw CryptoException(path.string() + ": " + e.what());
    }
}

Ed25519Key Ed25519Key::LoadPublicKeyPem(const std::filesystem::path& path) {
    auto handle = std::make_shared<Handle>();
    handle->pkey = ReadPem(ReadText(path), false);
    if (!handle->pkey || EVP_PKEY_get_id(handle->pkey) != EVP_PKEY_ED25519) {
        ERR_clear_error();
        throw CryptoException(path.string() + ": not an Ed25519 public key in PEM form");
    }
    return {handle, false};
}

Ed25519Key Ed25519Key::FromPublicKeyBase64(std::string_view text) {
    std::vector<uint8_t> raw;
    // Replaces the decoder's general message with one that says which value was malformed.
    try {
        raw = Base64::Decode(text);
    } catch (const CryptoException&) {
        throw CryptoException("The Ed25519 public key is not Base64");
    }
    // 32 bytes correspond to 44 Base64 characters, the last of them '='.
    if (raw.size() != 32) throw CryptoException("The Ed25519 public key must be 32 bytes");
    auto handle = std::make_shared<Handle>();
    handle->pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size());
    if (!handle->pkey) throw CryptoException("Bad Ed25519 public key: " + OpenSslError());
    return {handle, false};
}

std::array<uint8_t, 32> Ed25519Key::PublicKey() const {
    std::array<uint8_t, 32> raw{};
    size_t length = raw.size();
    // `length` goes in as the room available and comes back as the bytes written; anything but 32
    // is treated as a failure.
    if (EVP_PKEY_get_raw_public_key(key->pkey, raw.data(), &length) != 1 || length != raw.size()) {
        throw CryptoException("Cannot read the Ed25519 public key: " + OpenSslError());
    }
    return raw;
}

std::string Ed25519Key::PublicKeyBase64() const {
    return Base64::Encode(PublicKey());
}

std::string Ed25519Key::PrivateKeyPem() const {
    if (!hasPrivate) throw CryptoException("This Ed25519 key has no private part");
    return WritePem(key->pkey, true);
}

// Works for either kind of key, because a private Ed25519 key also carries its public half.
std::string Ed25519Key::PublicKeyPem() const {
    return WritePem(key->pkey, false);
}

std::array<uint8_t, Ed25519Key::SignatureSize> Ed25519Key::Sign(std::span<const uint8_t> message) const {
    if (!hasPrivate) throw CryptoException("Signing needs the Ed25519 private key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::array<uint8_t, SignatureSize> signature{};
    size_t length = signature.size();
    // The digest argument is null because Ed25519 does its own hashing and takes the message
    // whole. That is also why the one-shot EVP_DigestSign is used instead of feeding the message
    // in pieces.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->pkey) != 1 ||
        EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
        throw CryptoException("Ed25519 signing failed: " + OpenSslError());
    }
    return signature;
}

bool Ed25519Key::Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) const {
    // A wrong length is answered before OpenSSL is involved.
    if (signature.size() != SignatureSize) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The && chain stops at the first failure, so a context that cannot be made or set up gives
    // false, just like a signature that does not match.
    bool ok =
        ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key->pkey) == 1 &&
        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
    // A rejected signature can leave entries in the error queue; without this a later
    // OpenSslError() could report them for an unrelated failure.
    ERR_clear_error();
    return ok;
}

}  // namespace Engine
