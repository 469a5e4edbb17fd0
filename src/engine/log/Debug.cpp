/*
 * Hands each log line to as many as three receivers: the console on stderr, an optional log file
 * and an optional capture. They sit in one process-wide state, made on first use, whose mutex
 * guards the pointers and settings but is not held while a line is written. Write takes copies
 * under that lock and logs after releasing it; the setters change the same fields under it.
 * LogCurrentException reaches Write through LogException and falls back to plain stderr if that
 * throws.
 */
#include "engine/log/Debug.h"

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace Engine {

namespace {

struct EngineLog {
    std::mutex mutex;
    std::shared_ptr<spdlog::logger> console;
    std::shared_ptr<spdlog::logger> file;
    std::string filePath;
    bool consoleEnabled = true;
    Debug::Capture capture;

    EngineLog() {
        auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        console = std::make_shared<spdlog::logger>("tessel", sink);
        console->set_pattern("%H:%M:%S.%e %^%l%$ %v");
        console->set_level(spdlog::level::trace);
    }
};

// Never destroyed: whatever logs while the process exits (a destructor of another static, made
// before or after this one) still finds the log.
EngineLog& Instance() {
    static EngineLog* const log = new EngineLog;
    return *log;
}

spdlog::level::level_enum LevelOf(LogChannel channel) {
    switch (channel) {
        case LogChannel::Info:
            return spdlog::level::info;
        case LogChannel::Warning:
            return spdlog::level::warn;
        case LogChannel::Error:
            return spdlog::level::err;
        case LogChannel::Exception:
            return spdlog::level::critical;
    }
    return spdlog::level::info;
}

// The console shows a line without the stack trace the runtime log appends to errors ("{0}\n{1}",
// frames as "   at ..."): the person at the console reads the message; the log file keeps it all.
std::string_view WithoutStackTrace(std::string_view text) {
    // Cuts at the first frame: "Boom\n   at Foo()" becomes "Boom". The result is a view into
    // `text`, valid only as long as its storage.
    const size_t at = text.find("\n   at ");
    return at == std::string_view::npos ? text : text.substr(0, at);
}

}  // namespace

void Debug::Write(LogChannel channel, std::string_view text) {
    auto& log = Instance();
    // The copied pointer keeps a logger alive if another thread closes or replaces the file during
    // this call. Running the capture outside the lock lets it call back into Debug; the mutex is
    // not recursive.
    Capture capture;
    std::shared_ptr<spdlog::logger> console, file;
    {
        std::lock_guard lock(log.mutex);
        capture = log.capture;
        if (log.consoleEnabled) console = log.console;
        file = log.file;
    }
    const auto level = LevelOf(channel);
    // Passing the text as an argument to "{}" prints braces in it literally.
    if (console) console->log(level, "{}", WithoutStackTrace(text));
    if (file) file->log(level, "{}", text);
    if (capture) capture(channel, text);
}

void Debug::LogCurrentException(std::string_view where) noexcept {
    std::string line;
    try {
        try {
            // Rethrown only to learn its type; with no exception being handled, this ends the
            // process through std::terminate.
            throw;
        } catch (const std::exception& e) {
            line = fmt::format("{} threw: {}", where, e.what());
        } catch (...) {
            line = fmt::format("{} threw a non-standard exception", where);
        }
        LogException(line);
    } catch (...) {
        // `line` is still empty if formatting itself threw.
        const std::string_view shown = line.empty() ? where : std::string_view(line);
        std::fprintf(stderr, "%.*s (the engine log failed too)\n", static_cast<int>(shown.size()),
                     shown.data());
    }
}

bool Debug::OpenLogFile(const std::string& path) {
    try {
        // Opened before the shared state is touched, so a throw here leaves the previous file in
        // use.
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path);
        auto file = std::make_shared<spdlog::logger>("tessel-file", sink);
        file->set_pattern("%Y-%m-%d %H:%M:%S.%e %l %v");
        file->set_level(spdlog::level::trace);
        // Info lines may stay buffered until a warning or worse is logged, or CloseLogFile flushes
        // them.
        file->flush_on(spdlog::level::warn);
        auto& log = Instance();
        std::lock_guard lock(log.mutex);
        log.file = std::move(file);
        log.filePath = path;
        return true;
    } catch (const spdlog::spdlog_ex& e) {
        std::fprintf(stderr, "cannot open log file %s: %s\n", path.c_str(), e.what());
        return false;
    }
}

void Debug::CloseLogFile() {
    std::shared_ptr<spdlog::logger> file;
    {
        auto& log = Instance();
        std::lock_guard lock(log.mutex);
        file = std::move(log.file);
        log.file.reset();
        log.filePath.clear();
    }
    if (file) file->flush();
}

std::string Debug::LogFilePath() {
    auto& log = Instance();
    std::lock_guard lock(log.mutex);
    return log.filePath;
}

bool Debug::ConsoleEnabled() {
    auto& log = Instance();
    std::lock_guard lock(log.mutex);
    return log.consoleEnabled;
}

void Debug::SetConsoleEnabled(bool enabled) {
    auto& log = Instance();
    std::lock_guard lock(log.mutex);
    log.consoleEnabled = enabled;
}

void Debug::SetConsoleLevel(LogChannel lowest) {
    auto& log = Instance();
    std::lock_guard lock(log.mutex);
    // Warning, for example, maps to warn, which drops info lines from the console; the capture
    // still gets them.
    log.console->set_level(lowest == LogChannel::Info ? spdlog::level::trace : LevelOf(lowest));
}

void Debug::SetCapture(Capture capture) {
    auto& log = Instance();
    std::lock_guard lock(log.mutex);
    // A Write that already copied the old capture may still call it after this returns, so what it
    // refers to must outlive such calls.
    log.capture = std::move(capture);
}

}  // namespace Engine
