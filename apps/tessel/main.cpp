// tessel: the client host.
//   demo       the whole client on this machine: demo content built, served over HTTPS on
//              127.0.0.1, and booted against (DemoCommand.h)
//   boot       the client against a real deployment: a launch-settings file and flags
//   showcase   the entity runtime on its own: units, systems and timers for a few seconds
//   net        talks to servers over the socket transports

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <memory>

#include "CommandLine.h"
#include "DemoCommand.h"
#include "NetTool.h"
#include "Showcase.h"
#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "runtime/core/Log.h"
#include "runtime/services/Options.h"

int main(int argc, char** argv) {
    CLI::App app{"tessel: the Tessel client host"};
    Tessel::CommandLine::Setup(app, "tessel");
    app.require_subcommand(1);

    std::string dataDir;
    std::string logFile;
    int logLevel = ET::Log::InfoLevel;
    app.add_option("--data-dir", dataDir,
                   "Persistent data folder (default: $TESSEL_DATA_DIR, else the per-user data folder)");
    app.add_option("--log-file", logFile, "Also write the log to this file");
    app.add_option("--log-level", logLevel,
                   "Lowest level written: 1 trace, 2 debug, 3 info, 4 warning (boot: the launch setting "
                   "LogLevel instead)")
        ->check(CLI::Range(1, 4));

    Tessel::DemoOptions demoOptions;
    auto* demo = app.add_subcommand("demo",
                                    "Build the demo content into <data folder>/demo, serve it over HTTPS on "
                                    "127.0.0.1 and boot the client "
                                    "against it; the demo game builds its tables, runs its battle and quits. "
                                    "A second run downloads nothing.");
    demo->add_option(
            "--modules-dir", demoOptions.ModulesFolder,
            "Folder of the demo game's modules (Tessel.Model.so ...); default: found beside the binary or "
            "in the build tree")
        ->check(CLI::ExistingDirectory);
    demo->add_option(
            "--tables-dir", demoOptions.TablesFolder,
            "Folder of the demo table rows (<TableClass>.json); default: found beside the binary or in "
            "the source tree")
        ->check(CLI::ExistingDirectory);
    demo->add_option("--fps", demoOptions.FrameRate, "Frames per second")->check(CLI::Range(1, 1000));
    demo->add_option("--trace", demoOptions.TraceFile,
                     "Write the boot as a Chrome trace (trace-event JSON) to this file when the client quits");

    Tessel::BootOptions bootOptions;
    auto* boot =
        app.add_subcommand("boot",
                           "Boot the client against a deployment. Settings come from --settings FILE (a JSON "
                           "object whose keys are "
                           "the launch settings below, every key optional), then from the flags, which win.");
    boot->add_option("--settings", bootOptions.SettingsFile, "Launch-settings file (JSON)")
        ->check(CLI::ExistingFile);
    boot->add_option("--fps", bootOptions.FrameRate, "Frames per second")->check(CLI::Range(1, 1000));
    boot->add_option("--trace", bootOptions.TraceFile,
                     "Write the boot as a Chrome trace (trace-event JSON) to this file when the client quits");
    bootOptions.Flags.Add(*boot);

    Tessel::ShowcaseOptions showcase;
    auto* showcaseCommand = app.add_subcommand("showcase", "Run the entity runtime showcase");
    showcaseCommand->add_option("--units", showcase.Units, "Units on the field at start")
        ->check(CLI::Range(0, 1000000));
    showcaseCommand->add_option("--seconds", showcase.Seconds, "Seconds of frames")
        ->check(CLI::Range(1, 3600));
    showcaseCommand->add_option("--fps", showcase.Fps, "Frames per second")->check(CLI::Range(1, 1000));

    Tessel::NetOptions net;
    auto* netCommand = Tessel::AddNetCommand(app, net);

    if (auto code = Tessel::CommandLine::Parse(app, "tessel", argc, argv)) return *code;

    if (!dataDir.empty()) Engine::Device::SetPersistentDataPath(dataDir);
    if (!logFile.empty() && !Engine::Debug::OpenLogFile(logFile)) return 1;

    try {
        // The client host sets up its own log and options from the launch settings.
        demoOptions.LogLevel = logLevel;
        if (*demo) return Tessel::RunDemo(demoOptions);
        if (*boot) return Tessel::RunBoot(bootOptions);

        // Every runtime line goes to the engine log.
        ET::Log::InitLog(std::make_shared<ET::EngineLogWriter>());
        auto options = std::make_shared<ET::Options>();
        options->LogLevel = logLevel;
        ET::Options::SetInstance(options);
        if (*showcaseCommand) return Tessel::RunShowcase(showcase);
        if (*netCommand) return Tessel::RunNet(net);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessel: error: %s\n", Tessel::CommandLine::ErrorText(e).c_str());
        return 1;
    }
    return 0;
}
