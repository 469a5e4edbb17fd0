#pragma once
// Small fixtures shared by the engine suites: a temporary folder removed afterwards, environment
// variables restored afterwards, and a capture of the engine log. Test code only; main thread.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/log/Debug.h"
#include "engine/stream/DiskQuota.h"

namespace EngineTest {

// A fresh folder under the test temporary directory, removed with everything in it.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "tessel-engine-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
        path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const { return path; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path / name; }

private:
    std::filesystem::path path;
};

// Sets or unsets environment variables for the scope; restores every one it touched afterwards.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ~ScopedEnv() {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            Apply(it->first, it->second);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    // A null value unsets the variable.
    void Set(const std::string& name, const char* value) {
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        Apply(name, value ? std::optional<std::string>(value) : std::nullopt);
    }

private:
    static void Apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// A full disk below `folder` for the scope: `bytes` more bytes fit there (see Engine::DiskQuota).
class ScopedDiskQuota {
public:
    ScopedDiskQuota(const std::filesystem::path& folder, uint64_t bytes) {
        Engine::DiskQuota::Set(folder, bytes);
    }
    ~ScopedDiskQuota() { Engine::DiskQuota::Clear(); }
    ScopedDiskQuota(const ScopedDiskQuota&) = delete;
    ScopedDiskQuota& operator=(const ScopedDiskQuota&) = delete;
};

// Collects the engine log lines written during the scope.
class LogCapture {
public:
    LogCapture() {
        Engine::Debug::SetCapture(
            [this](Engine::LogChannel channel, std::string_view text) { lines.emplace_back(channel, text); });
    }
    ~LogCapture() { Engine::Debug::SetCapture(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    [[nodiscard]] size_t Count(Engine::LogChannel channel) const {
        size_t count = 0;
        for (const auto& line : lines)
            count += line.first == channel ? 1 : 0;
        return count;
    }
    [[nodiscard]] bool Contains(Engine::LogChannel channel, std::string_view part) const {
        for (const auto& [c, text] : lines) {
            if (c == channel && text.find(part) != std::string::npos) return true;
        }
        return false;
    }

    std::vector<std::pair<Engine::LogChannel, std::string>> lines;
};

// Runs `engine_tests --scenario name args...` (see EngineTestsMain.cpp) in a process of its own, with
// the environment of this one. Returns its wait status and what it wrote to stderr.
struct ScenarioResult {
    int status = -1;
    std::string errors;
    [[nodiscard]] bool ExitedCleanly() const { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

inline ScenarioResult RunScenario(const std::string& name, const std::vector<std::string>& args,
                                  const std::filesystem::path& scratch) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string errors = (scratch / ("scenario-" + name + ".stderr")).string();
    std::vector<std::string> words{self, "--scenario", name};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    ScenarioResult result;
    pid_t child = 0;
    if (posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        ::waitpid(child, &result.status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    std::ifstream in(errors);
    result.errors.assign(std::istreambuf_iterator<char>(in), {});
    return result;
}

// `engine_tests --scenario name args...` started in a process of its own that runs alongside the test:
// its stdout comes back through a pipe, line by line, its stderr goes to a file in `scratch`.
class ScenarioProcess {
public:
    ScenarioProcess(const std::string& name, const std::vector<std::string>& args,
                    const std::filesystem::path& scratch)
        : errorsFile(scratch / ("scenario-" + name + ".stderr")) {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<std::string> words{self, "--scenario", name};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn(&child, self.c_str(), &actions, nullptr, argv.data(), environ) != 0) child = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output = out[0];
        if (child < 0) ADD_FAILURE() << "cannot start " << self;
    }
    ~ScenarioProcess() {
        if (child > 0) (void)Wait();
        if (output >= 0) ::close(output);
    }
    ScenarioProcess(const ScenarioProcess&) = delete;
    ScenarioProcess& operator=(const ScenarioProcess&) = delete;

    // The next line the scenario wrote (without its newline); nullopt once it closed its output.
    std::optional<std::string> ReadLine() {
        std::string line;
        char c = 0;
        for (;;) {
            const ssize_t got = ::read(output, &c, 1);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
            if (c == '\n') return line;
            line += c;
        }
    }
    // Waits for the end of the scenario.
    ScenarioResult Wait() {
        ScenarioResult result;
        if (child > 0) ::waitpid(child, &result.status, 0);
        child = -1;
        std::ifstream in(errorsFile);
        result.errors.assign(std::istreambuf_iterator<char>(in), {});
        return result;
    }

private:
    std::filesystem::path errorsFile;
    pid_t child = -1;
    int output = -1;
};

}  // namespace EngineTest
