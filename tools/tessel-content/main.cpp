// tessel-content: the tool for people who ship content.

#include <CLI/CLI.hpp>

#include "BuildCommand.h"

int main(int argc, char** argv) {
    CLI::App app{"tessel-content: build, sign and serve game content"};
    app.require_subcommand(1);
    TesselContent::AddBuildCommand(app);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
