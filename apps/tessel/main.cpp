// tessel: the client host. Until the boot sequence is in place, its main job is the runtime
// showcase (`tessel demo`); `tessel net` talks to servers over the socket transports.

#include <CLI/CLI.hpp>

#include <memory>

#include "NetTool.h"
#include "Showcase.h"
#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "runtime/core/Log.h"
#include "runtime/services/Options.h"

int main(int argc, char** argv) {
    CLI::App app{"tessel: the Tessel client host"};
    app.require_subcommand(1);

    std::string dataDir;
    std::string logFile;
    int logLevel = ET::Log::InfoLevel;
    app.add_option("--data-dir", dataDir, "Persistent data folder (default: the per-user data folder)");
    app.add_option("--log-file", logFile, "Also write the log to this file");
    app.add_option("--log-level", logLevel, "Lowest level written: 1 trace, 2 debug, 3 info, 4 warning")
        ->check(CLI::Range(1, 4));

    Tessel::ShowcaseOptions showcase;
    auto* demo = app.add_subcommand("demo", "Run the entity runtime showcase");
    demo->add_option("--units", showcase.Units, "Units on the field at start")->check(CLI::Range(0, 1000000));
    demo->add_option("--seconds", showcase.Seconds, "Seconds of frames")->check(CLI::Range(1, 3600));
    demo->add_option("--fps", showcase.Fps, "Frames per second")->check(CLI::Range(1, 1000));

    Tessel::NetOptions net;
    auto* netCommand = Tessel::AddNetCommand(app, net);

    CLI11_PARSE(app, argc, argv);

    if (!dataDir.empty()) Engine::Device::SetPersistentDataPath(dataDir);
    if (!logFile.empty() && !Engine::Debug::OpenLogFile(logFile)) return 1;

    // Every runtime line goes to the engine log.
    ET::Log::InitLog(std::make_shared<ET::EngineLogWriter>());
    auto options = std::make_shared<ET::Options>();
    options->LogLevel = logLevel;
    ET::Options::SetInstance(options);

    if (*demo) return Tessel::RunShowcase(showcase);
    if (*netCommand) return Tessel::RunNet(net);
    return 0;
}
