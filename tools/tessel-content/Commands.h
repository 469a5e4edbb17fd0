#pragma once
// The sub-commands of tessel-content. Each one adds itself to the command line (its options bound to
// its own settings) and hands back what runs it when it is the one chosen. A command returns the
// process exit code; it reports failures by throwing std::exception with a message that names the
// file or the setting at fault (main prints it and exits with 1).
//
// To add a command: a source file with its Add function, declared here, and one line in main.cpp.

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

namespace TesselContent {

struct Command {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

// build: bundles (enciphered per group), the catalog, its hash and signature.
Command AddBuildCommand(CLI::App& app);
// keygen: an Ed25519 key pair for signing catalogs.
Command AddKeygenCommand(CLI::App& app);
// config: enciphers and deciphers the remote configuration document.
Command AddConfigCommand(CLI::App& app);
// serve: a folder over HTTP or HTTPS on 127.0.0.1.
Command AddServeCommand(CLI::App& app);
// init: a starter set of content, keys and launch settings that the tool chain accepts as it is.
Command AddInitCommand(CLI::App& app);

// The configuration document the client fetches, {"data": Base64 of AES-128-ECB/PKCS #7 of `inner`},
// for a key of 16 ASCII letters and digits.
std::string EncryptConfigDocument(const std::string& inner, const std::string& key);

}  // namespace TesselContent
