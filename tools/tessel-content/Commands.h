#pragma once
// The sub-commands of tessel-content. Each one adds itself to the command line (its options bound to
// its own settings) and hands back what runs it when it is the one chosen. A command returns the
// process exit code; it reports failures by throwing std::exception with a message that names the
// file or the setting at fault (main prints it and exits with 1).
//
// To add a command: a source file with its Add function, declared here, and one line in main.cpp.

#include <CLI/CLI.hpp>

#include <functional>

namespace TesselContent {

struct Command {
    CLI::App* app = nullptr;
    std::function<int()> run;
};

// keygen: an Ed25519 key pair for signing catalogs.
Command AddKeygenCommand(CLI::App& app);
// config: enciphers and deciphers the remote configuration document.
Command AddConfigCommand(CLI::App& app);
// serve: a folder over HTTP or HTTPS on 127.0.0.1.
Command AddServeCommand(CLI::App& app);

}  // namespace TesselContent
