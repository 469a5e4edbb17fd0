// keygen: makes an Ed25519 key pair for signing catalogs. The private key is written as PKCS #8 PEM,
// readable by its owner only; the public key as SubjectPublicKeyInfo PEM, and printed in Base64 (the
// raw 32 bytes) for the client's settings. An existing private key is not overwritten without
// --force.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "Commands.h"
#include "engine/crypto/Ed25519.h"

namespace TesselContent {

namespace {

struct KeygenOptions {
    std::string privatePath = "catalog-signing.key";
    std::string publicPath = "catalog-signing.pub";
    bool force = false;
};

void WriteText(const std::string& path, const std::string& text, bool ownerOnly) {
    // The private key file is created with owner-only permissions from the start.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    mode_t old = ::umask(ownerOnly ? 077 : 022);
    std::FILE* file = std::fopen(path.c_str(), "wx");
    ::umask(old);
    if (!file) throw std::runtime_error("Cannot write " + path + ": " + std::strerror(errno));
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        throw std::runtime_error("Cannot write " + path + ": " + std::strerror(errno));
    }
}

int RunKeygen(const KeygenOptions& options) {
    if (!options.force && std::filesystem::exists(options.privatePath)) {
        throw std::runtime_error(options.privatePath + " already exists (use --force to replace it)");
    }
    auto key = Engine::Ed25519Key::Generate();
    WriteText(options.privatePath, key.PrivateKeyPem(), true);
    WriteText(options.publicPath, key.PublicKeyPem(), false);
    std::printf("private key: %s\npublic key: %s\npublic key (Base64): %s\n", options.privatePath.c_str(),
                options.publicPath.c_str(), key.PublicKeyBase64().c_str());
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
