// keygen: makes an Ed25519 key pair for signing catalogs. The private key is written as PKCS #8 PEM,
// readable by its owner only; the public key as SubjectPublicKeyInfo PEM, and printed in Base64 (the
// raw 32 bytes) for the client's settings. An existing private key is not overwritten without
// --force.

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "Commands.h"
#include "engine/crypto/Base64.h"

namespace TesselContent {

namespace {

struct KeygenOptions {
    std::string privatePath = "catalog-signing.key";
    std::string publicPath = "catalog-signing.pub";
    bool force = false;
};

[[noreturn]] void Fail(const std::string& what) {
    char text[256] = "unknown error";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw std::runtime_error(what + ": " + text);
}

void WritePem(const std::string& path, EVP_PKEY* key, bool isPrivate) {
    // The private key file is created with owner-only permissions from the start.
    std::FILE* file = nullptr;
    if (isPrivate) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        mode_t old = ::umask(077);
        file = std::fopen(path.c_str(), "wx");
        ::umask(old);
    } else {
        file = std::fopen(path.c_str(), "w");
    }
    if (!file) throw std::runtime_error("Cannot write " + path + ": " + std::strerror(errno));
    int ok = isPrivate ? PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr)
                       : PEM_write_PUBKEY(file, key);
    bool closed = std::fclose(file) == 0;
    if (ok != 1) Fail("Cannot write the key to " + path);
    if (!closed) throw std::runtime_error("Cannot write " + path + ": " + std::strerror(errno));
}

int RunKeygen(const KeygenOptions& options) {
    if (!options.force && std::filesystem::exists(options.privatePath)) {
        throw std::runtime_error(options.privatePath + " already exists (use --force to replace it)");
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            EVP_PKEY_free);
    if (!key) Fail("Cannot make an Ed25519 key");
    WritePem(options.privatePath, key.get(), true);
    WritePem(options.publicPath, key.get(), false);
    uint8_t raw[32];
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1) Fail("Cannot read the public key");
    std::printf("private key: %s\npublic key: %s\npublic key (Base64): %s\n", options.privatePath.c_str(),
                options.publicPath.c_str(), Engine::Base64::Encode(std::span(raw, length)).c_str());
    return 0;
}

}  // namespace

Command AddKeygenCommand(CLI::App& app) {
    auto options = std::make_shared<KeygenOptions>();
    auto* command = app.add_subcommand("keygen", "Make an Ed25519 key pair for signing catalogs");
    command->add_option("--private", options->privatePath, "Private key file (PEM)")->capture_default_str();
    command->add_option("--public", options->publicPath, "Public key file (PEM)")->capture_default_str();
    command->add_flag("--force", options->force, "Replace an existing private key");
    return {command, [options] { return RunKeygen(*options); }};
}

}  // namespace TesselContent
