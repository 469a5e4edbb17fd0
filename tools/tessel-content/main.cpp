// tessel-content: the tool for people who ship content. Sub-commands: keygen (catalog signing keys),
// config (the encrypted remote configuration document), serve (a content folder over HTTP or HTTPS
// on 127.0.0.1).

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <vector>

#include "Commands.h"

int main(int argc, char** argv) {
    CLI::App app{"tessel-content: make signing keys, encrypt the configuration document, serve content"};
    app.require_subcommand(1);
    std::vector<TesselContent::Command> commands = {
        TesselContent::AddKeygenCommand(app),
        TesselContent::AddConfigCommand(app),
        TesselContent::AddServeCommand(app),
    };
    CLI11_PARSE(app, argc, argv);
    try {
        for (const auto& command : commands) {
            if (*command.app) return command.run();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessel-content: error: %s\n", e.what());
        return 1;
    }
    return 0;
}
