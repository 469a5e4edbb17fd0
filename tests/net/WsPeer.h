#pragma once
// Test helper: runs the independent WebSocket peer (tests/net/ws-peer/peer.js on Node's `ws`
// package, installed into the build tree by the ws_peer target) as a child process on 127.0.0.1,
// and reads the JSON lines it prints. `Unavailable()` says why the peer cannot run (no node, the
// package not installed), for tests to skip with. The peer ends when this object closes its input.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace ET {

class WsPeer {
public:
    // Why the peer cannot run here, or nothing when it can.
    static std::optional<std::string> Unavailable() {
        std::string node = TESSEL_NODE;
        if (node.empty() || !std::filesystem::exists(node))
            return "node was not found (" +
                   (node.empty() ? std::string("not on the PATH when the build was configured") : node) +
                   "); the WebSocket peer tests need Node.js and npm, which scripts/install-deps installs";
        std::filesystem::path dir = TESSEL_WS_PEER_DIR;
        if (!std::filesystem::exists(dir / "node_modules" / "ws" / "package.json") ||
            !std::filesystem::exists(dir / "peer.js"))
            return "the WebSocket peer is not installed in " + dir.string() + " (build the ws_peer target)";
        return std::nullopt;
    }

    // Starts `node peer.js ARGS...` and waits for its port line.
    explicit WsPeer(const std::vector<std::string>& args = {}) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string node = TESSEL_NODE;
        std::string script = (std::filesystem::path(TESSEL_WS_PEER_DIR) / "peer.js").string();
        std::vector<std::string> words = {node, script};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int failed = posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        input = in[1];
        output = out[0];
        if (failed != 0) {
            pid = -1;
            Stop();
            throw std::runtime_error("cannot start node");
        }
        try {
            ReadPorts(args);
        } catch (...) {
            kill(pid, SIGTERM);
            Stop();
            throw;
        }
    }

    ~WsPeer() { Stop(); }

    WsPeer(const WsPeer&) = delete;
    WsPeer& operator=(const WsPeer&) = delete;

    // "ws://127.0.0.1:PORT" (or "wss://...") followed by `path`.
    [[nodiscard]] std::string Url(const std::string& path, bool secure = false) const {
        return std::string(secure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(Port) + path;
    }

    // The next event line, or nothing when none comes within `timeout`.
    std::optional<nlohmann::json> Next(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            size_t newline = buffered.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffered.substr(0, newline);
                buffered.erase(0, newline + 1);
                return nlohmann::json::parse(line);
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd fd{output, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            ssize_t n = read(output, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffered.append(chunk, static_cast<size_t>(n));
        }
    }

    // The next event named `name` ("close", "message", ...), skipping others; nothing on time-out.
    std::optional<nlohmann::json> WaitFor(const std::string& name,
                                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            auto event = Next(left);
            if (!event) return std::nullopt;
            if (event->value("event", "") == name) return event;
        }
    }

    uint16_t Port = 0;
    uint16_t TcpEchoPort = 0;

private:
    void ReadPorts(const std::vector<std::string>& args) {
        auto first = Next(std::chrono::seconds(10));
        if (!first || !first->contains("port")) throw std::runtime_error("the WebSocket peer did not start");
        Port = (*first)["port"].get<uint16_t>();
        if (std::find(args.begin(), args.end(), "--tcp-echo") != args.end()) {
            auto second = Next(std::chrono::seconds(10));
            if (!second || !second->contains("tcpEchoPort"))
                throw std::runtime_error("the WebSocket peer did not open its TCP echo port");
            TcpEchoPort = (*second)["tcpEchoPort"].get<uint16_t>();
        }
    }

    // Closes the peer's input, which ends it, and waits for it.
    void Stop() {
        if (input >= 0) close(input);
        input = -1;
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
        pid = -1;
        if (output >= 0) close(output);
        output = -1;
    }

    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string buffered;
};

}  // namespace ET
