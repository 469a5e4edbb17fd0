// tessel-content: the tool for people who ship content. Sub-commands: build (bundles, catalog, hash and
// signature from a content folder and a layout), keygen (catalog signing keys),
// config (the encrypted remote configuration document), serve (a content folder over HTTP or HTTPS
// on 127.0.0.1).

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"

int main(int argc, char** argv) {
    CLI::App app{
        "tessel-content: build content, make signing keys, encrypt the configuration document, serve "
        "content"};
    Tessel::CommandLine::Setup(app, "tessel-content");
    app.require_subcommand(1);
    std::vector<TesselContent::Command> commands = {
        TesselContent::AddBuildCommand(app),  TesselContent::AddKeygenCommand(app),
        TesselContent::AddConfigCommand(app), TesselContent::AddServeCommand(app),
        TesselContent::AddInitCommand(app),
    };
    if (auto code = Tessel::CommandLine::Parse(app, "tessel-content", argc, argv)) return *code;
    try {
        for (const auto& command : commands) {
            if (*command.app) return command.run();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessel-content: error: %s\n", Tessel::CommandLine::ErrorText(e).c_str());
        return 1;
    }
    return 0;
}
