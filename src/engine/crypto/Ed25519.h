#pragma once
// Ed25519 signatures on OpenSSL, in the key formats tessel-content keygen writes: the private key as
// a PKCS #8 PEM file, the public key as Base64 of its raw 32 bytes (what the client's settings hold)
// or as a SubjectPublicKeyInfo PEM file. Signatures are the raw 64 bytes.
//
// Load failures raise CryptoException naming the file or saying what is malformed; Verify never
// throws for a wrong or malformed signature, it returns false. Keys are immutable after loading; any
// thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

class Ed25519Key {
public:
    static constexpr size_t SignatureSize = 64;

    static Ed25519Key Generate();
    static Ed25519Key LoadPrivateKeyPem(const std::filesystem::path& path);
    static Ed25519Key FromPrivateKeyPem(std::string_view pem);
    static Ed25519Key LoadPublicKeyPem(const std::filesystem::path& path);
    // The raw 32-byte public key in Base64.
    static Ed25519Key FromPublicKeyBase64(std::string_view text);

    [[nodiscard]] bool HasPrivateKey() const { return hasPrivate; }
    [[nodiscard]] std::array<uint8_t, 32> PublicKey() const;
    [[nodiscard]] std::string PublicKeyBase64() const;
    [[nodiscard]] std::string PrivateKeyPem() const;
    [[nodiscard]] std::string PublicKeyPem() const;

    // Raises CryptoException without a private key.
    [[nodiscard]] std::array<uint8_t, SignatureSize> Sign(std::span<const uint8_t> message) const;
    [[nodiscard]] bool Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) const;

private:
    struct Handle;
    Ed25519Key(std::shared_ptr<Handle> key, bool hasPrivate);
    std::shared_ptr<Handle> key;
    bool hasPrivate = false;
};

}  // namespace Engine
