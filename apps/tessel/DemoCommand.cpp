#include "DemoCommand.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "BootTrace.h"
#include "DemoContent.h"
#include "DemoFolderLock.h"
#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "engine/ui/TerminalIo.h"
#include "engine/web/HttpFileServer.h"
#include "launcher/ClientHost.h"
#include "launcher/LaunchSettings.h"
#include "runtime/core/Log.h"
#include "runtime/services/Options.h"

namespace Tessel {

namespace fs = std::filesystem;

namespace {

// On Linux this link names the running binary, whatever the working directory is. If it cannot be
// read, the working directory stands in for the binary's folder.
fs::path ExecutableFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : self.parent_path();
}

// The first candidate that holds `probe`.
std::optional<fs::path> FirstWith(std::initializer_list<fs::path> candidates, const std::string& probe) {
    // Order is priority, so an earlier folder wins over a later one. An empty candidate is skipped
    // because joining it with the probe would give a relative path and test the working directory.
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        if (!candidate.empty() && fs::exists(candidate / probe, ec))
            return fs::weakly_canonical(candidate, ec);
    }
    return std::nullopt;
}

// Installed: <prefix>/bin/tessel with <prefix>/lib/tessel/demo-modules and
// <prefix>/share/tessel/demo/tables. Build tree: the folders the build names.
DemoInputs FindInputs(const DemoOptions& options) {
    // For a binary at /opt/t/bin/tessel, the parent of this folder is /opt/t, so modules are first
    // looked for in /opt/t/lib/tessel/demo-modules. A folder given in the options is taken without
    // probing; a wrong one fails later, when its files are read.
    const fs::path bin = ExecutableFolder();
    DemoInputs inputs;
    auto modules =
        options.ModulesFolder.empty()
            ? FirstWith({bin.parent_path() / "lib/tessel/demo-modules", TESSEL_BUILD_DEMO_MODULES_DIR},
                        "Tessel.ModelView.so")
            : std::optional<fs::path>(options.ModulesFolder);
    if (!modules)
        throw std::runtime_error(
            "the demo game's modules are not built (Tessel.ModelView.so); give --modules-dir");
    auto tables =
        options.TablesFolder.empty()
            ? FirstWith({bin.parent_path() / "share/tessel/demo/tables", TESSEL_SOURCE_DEMO_TABLES_DIR},
                        "UnitConfigCategory.json")
            : std::optional<fs::path>(options.TablesFolder);
    if (!tables)
        throw std::runtime_error(
            "the demo tables are not found (UnitConfigCategory.json); give --tables-dir");
    inputs.ModulesFolder = *modules;
    inputs.TablesFolder = *tables;
    return inputs;
}

// A missing token file is not an error here: the result is then an empty path.
fs::path TokensFile() {
    auto found = FirstWith({ExecutableFolder(), TESSEL_SOURCE_DEMO_CONFIG_DIR}, "analytics-tokens.json");
    return found ? *found / "analytics-tokens.json" : fs::path();
}

// The port of the last run when it is free again, so that the client sees the same addresses;
// any free one otherwise.
void StartServer(Engine::HttpFileServer& server, const fs::path& portFile) {
    // A missing port file leaves 0, text that is no number also gives 0, and a number too large
    // for int gives the largest int. All of these fail the range test below.
    int last = 0;
    if (std::ifstream in(portFile); in) in >> last;
    if (last > 1024 && last < 65536) {
        try {
            // The old port may be in use by now. The exception is swallowed, and IsRunning()
            // decides whether to fall back to port 0, which asks the system to pick one.
            server.Start(static_cast<uint16_t>(last));
        } catch (const std::exception&) {
        }
    }
    if (!server.IsRunning()) server.Start(0);
    std::ofstream(portFile) << server.Port() << "\n";
}

struct Downloads {
    int bundleRequests = 0;
    uint64_t bundleBytes = 0;
    int requests = 0;
};

Downloads CountDownloads(const Engine::HttpFileServer& server) {
    Downloads downloads;
    // Only a GET for a .bundle path counts as a bundle download; catalog and document requests add
    // to the total alone.
    for (const Engine::HttpRecordedRequest& request : server.Requests()) {
        ++downloads.requests;
        if (request.Method != "GET" || !request.Path.ends_with(".bundle")) continue;
        ++downloads.bundleRequests;
        std::error_code ec;
        // The leading slash has to go, since joining an absolute path would discard the root:
        // "/content/code.bundle" becomes "content/code.bundle" below it. The size is that of the
        // file on disk, and a request for a file that is not there adds no bytes.
        auto size = fs::file_size(server.Root() / request.Path.substr(1), ec);
        if (!ec) downloads.bundleBytes += size;
    }
    return downloads;
}

void Say(const std::string& line) {
    std::printf("tessel demo: %s\n", line.c_str());
    std::fflush(stdout);
}

// Boots the client; returns its exit code. The client host keeps the log off the console while the
// loading screen is on an interactive terminal (the log file has it).
int Boot(const ET::LaunchSettings& settings, int frameRate, const fs::path& traceFile) {
    // Output piped, errors on a terminal (`tessel demo > out.txt`): the person at the terminal sees
    // the warnings and errors, and the log file keeps every line.
    const bool errorsOnly =
        !settings.LogFile.empty() && ::isatty(STDOUT_FILENO) != 1 && ::isatty(STDERR_FILENO) == 1;
    if (errorsOnly) Engine::Debug::SetConsoleLevel(Engine::LogChannel::Warning);
    Engine::FdTerminalIo terminal;
    ET::ClientRunOptions run;
    run.terminal = &terminal;
    run.frameRate = frameRate;
    BootTrace trace(traceFile);
    const int exitCode = ET::RunClient(settings, run);
    if (std::string error = trace.Finish(); !error.empty()) {
        std::fprintf(stderr, "tessel: error: %s\n", error.c_str());
        return exitCode != 0 ? exitCode : 1;
    }
    return exitCode;
}

}  // namespace

int RunDemo(const DemoOptions& options) {
    BootTrace::CheckFolder(options.TraceFile);
    const fs::path data = Engine::Device::PersistentDataPath();
    const fs::path demo = DemoFolder(data);
    const DemoInputs inputs = FindInputs(options);
    // Before anything in the folder is touched, and held until the run ends.
    const DemoFolderLock lock(demo);
    fs::create_directories(demo / "server");

    // What building the content logs (the table hooks' lines) goes to the client's log file from
    // the start: on an interactive terminal the loading screen follows, which no log line may
    // overdraw; with the output piped and errors on a terminal, that terminal shows only warnings
    // and errors.
    const bool screen = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    const bool errorsOnly = ::isatty(STDOUT_FILENO) != 1 && ::isatty(STDERR_FILENO) == 1;
    if ((screen || errorsOnly) && Engine::Debug::OpenLogFile((demo / "client.log").string())) {
        if (screen) Engine::Debug::SetConsoleEnabled(false);
        if (errorsOnly) Engine::Debug::SetConsoleLevel(Engine::LogChannel::Warning);
    }

    // Building the content runs the table hooks, which log: at the level asked for, as the client will.
    auto logOptions = std::make_shared<ET::Options>();
    logOptions->LogLevel = options.LogLevel;
    ET::Options::SetInstance(logOptions);

    Engine::HttpFileServer server(demo / "server", Engine::HttpFileServer::Scheme::Https);
    StartServer(server, demo / "server.port");
    const DemoContent content = BuildDemoContent(demo, inputs, server.BaseUrl());
    Say(fmt::format(
        "{} tables and the 4 game modules published as {} enciphered bundles ({} bytes), served at {}",
        content.Tables, content.BundleCount, content.BundleBytes, server.BaseUrl()));
    server.ResetRequests();

    ET::LaunchSettings settings;
    settings.CodeMode = ET::CodeMode::Interpreted;
    settings.LogLevel = options.LogLevel;
    settings.DataFolder = data;
    const std::string host = fmt::format("127.0.0.1:{}", server.Port());
    settings.Hosts.Scheme = "https://";
    settings.Hosts.DevelopmentStorageHost = host;
    settings.Hosts.ReleaseDownloadHost = host;
    settings.ConfigDocumentKey = content.Secrets.ConfigDocumentKey;
    settings.CaFile = server.CaFile();
    settings.CatalogPublicKey = content.CatalogPublicKey;
    settings.BundleAESKey = content.Secrets.BundleAESKey;
    settings.BundleSeekPassword = content.Secrets.BundleSeekPassword;
    settings.BundleSeekSalt = content.Secrets.BundleSeekSalt;
    for (const char* environment : {"Outer", "Inner", "Debug"})
        settings.ErrorLogHosts[environment] = "127.0.0.1";
    settings.ErrorLogPort = server.Port();
    settings.LoginPort = server.Port();
    settings.AnalyticsTokensFile = TokensFile();
    settings.LogFile = demo / "client.log";

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const int exitCode = Boot(settings, options.FrameRate, options.TraceFile);
    const auto ran = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    server.Stop();
    Say(fmt::format("the client ran {} ms and exited with {}", ran, exitCode));
    const Downloads downloads = CountDownloads(server);
    if (downloads.bundleRequests == 0) {
        Say(fmt::format("downloaded 0 bundle bytes in 0 requests: everything was cached ({} requests in all)",
                        downloads.requests));
    } else {
        Say(fmt::format("downloaded {} bundle bytes in {} requests ({} requests in all)",
                        downloads.bundleBytes, downloads.bundleRequests, downloads.requests));
    }
    return exitCode;
}

int RunBoot(const BootOptions& options) {
    BootTrace::CheckFolder(options.TraceFile);
    ET::LaunchSettings settings;
    if (!options.SettingsFile.empty()) settings = ET::LaunchSettings::Load(options.SettingsFile);
    options.Flags.Apply(settings);
    return Boot(settings, options.FrameRate, options.TraceFile);
}

}  // namespace Tessel
