// serve: serves a content folder over HTTP or HTTPS on 127.0.0.1 until interrupted (Ctrl-C, SIGTERM)
// or for --seconds. For HTTPS the CA certificate that clients verify against is written to --ca-out
// (and its path printed), since the server makes a fresh certificate every start. Every request is
// logged on standard output in the Common Log Format of web servers:
//   127.0.0.1 - - [04/Jan/2027:02:12:00 +0000] "GET /catalog.json HTTP/1.1" 200 1234

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "Commands.h"
#include "engine/web/HttpFileServer.h"

namespace TesselContent {

namespace {

struct ServeOptions {
    std::string root;
    bool https = false;
    int port = 0;
    std::string caOut;
    int seconds = 0;
};

// Waits for SIGINT or SIGTERM (blocked in every thread, so none of them is interrupted by it), or
// for `seconds` when above 0.
void WaitForSignal(const sigset_t& signals, int seconds) {
    if (seconds <= 0) {
        int received = 0;
        sigwait(&signals, &received);
        return;
    }
    timespec timeout{seconds, 0};
    sigtimedwait(&signals, nullptr, &timeout);
}

// The request target as it may appear in a log line: bytes outside printable ASCII, the quote and
// the backslash as \xHH, so that a request cannot write escapes to the terminal or forge a line.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void LogRequest(const Engine::HttpAccessEntry& entry) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%d/%b/%Y:%H:%M:%S +0000", &utc);
    std::printf("127.0.0.1 - - [%s] \"%s %s %s\" %d %llu\n", when, Printable(entry.Method).c_str(),
                Printable(entry.Target).c_str(), entry.Version.c_str(), entry.Status,
                static_cast<unsigned long long>(entry.Bytes));
    std::fflush(stdout);
}

int RunServe(const ServeOptions& options) {
    if (!std::filesystem::is_directory(options.root))
        throw std::runtime_error(options.root + " is not a folder");
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's thread starts

    Engine::HttpFileServer server(options.root, options.https ? Engine::HttpFileServer::Scheme::Https
                                                              : Engine::HttpFileServer::Scheme::Http);
    server.SetAccessLog(LogRequest);
    server.Start(static_cast<uint16_t>(options.port));
    std::printf("serving %s at %s\n", options.root.c_str(), server.BaseUrl().c_str());
    if (options.https) {
        std::filesystem::path ca = server.CaFile();
        if (!options.caOut.empty()) {
            std::filesystem::copy_file(ca, options.caOut, std::filesystem::copy_options::overwrite_existing);
            ca = options.caOut;
        }
        std::printf("CA file: %s\n", ca.c_str());
    }
    std::fflush(stdout);
    WaitForSignal(signals, options.seconds);
    server.Stop();
    std::printf("stopped after %d requests\n", server.TotalRequestCount());
    return 0;
}

}  // namespace

Command AddServeCommand(CLI::App& app) {
    auto options = std::make_shared<ServeOptions>();
    auto* command = app.add_subcommand("serve", "Serve a folder over HTTP or HTTPS on 127.0.0.1");
    command->add_option("--root", options->root, "Folder to serve")->required();
    auto* https =
        command->add_flag("--https", options->https, "HTTPS with a fresh certificate for 127.0.0.1");
    command->add_option("--port", options->port, "Port (0: a free one)")->check(CLI::Range(0, 65535));
    command->add_option("--ca-out", options->caOut, "Write the CA certificate here (needs --https)")
        ->needs(https);
    command->add_option("--seconds", options->seconds, "Stop after this many seconds (0: when interrupted)")
        ->check(CLI::NonNegativeNumber);
    return {command, [options] { return RunServe(*options); }};
}

}  // namespace TesselContent
