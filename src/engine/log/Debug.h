#pragma once
// The engine's log: four channels (information, warning, error, exception) written through spdlog
// to the console and, once a file is opened, to a log file. A capture hook lets tests and tools see
// every line. Thread-safe (spdlog's sinks lock).

#include <functional>
#include <string>
#include <string_view>

namespace Engine {

enum class LogChannel { Info, Warning, Error, Exception };

class Debug {
public:
    static void Log(std::string_view text) { Write(LogChannel::Info, text); }
    static void LogWarning(std::string_view text) { Write(LogChannel::Warning, text); }
    static void LogError(std::string_view text) { Write(LogChannel::Error, text); }
    static void LogException(std::string_view text) { Write(LogChannel::Exception, text); }

    // The console shows `text` up to a stack trace ("\n   at ..."); the file and the capture get it whole.
    static void Write(LogChannel channel, std::string_view text);
    // Writes the exception being handled to the exception channel as "<where> threw: <text>". Never
    // throws: when the log itself fails (a capture that throws), the line goes to stderr instead.
    // Call it only inside a catch block.
    static void LogCurrentException(std::string_view where) noexcept;

    // Also writes every line to `path` (appending; missing folders are made), in place of any log
    // file open before. Returns false with a message on stderr when the file cannot be opened; the
    // console and the file open before keep working.
    static bool OpenLogFile(const std::string& path);
    // Writes what is buffered and stops writing to the log file; nothing happens when none is open.
    static void CloseLogFile();
    // The path of the open log file; empty when none is open.
    [[nodiscard]] static std::string LogFilePath();
    // Turns the console sink on or off (on by default).
    static void SetConsoleEnabled(bool enabled);
    [[nodiscard]] static bool ConsoleEnabled();
    // The lowest channel the console shows (Info, all of them, by default); the file keeps every line.
    static void SetConsoleLevel(LogChannel lowest);

    // Every line is also handed to the capture, if one is set (null removes it).
    using Capture = std::function<void(LogChannel, std::string_view)>;
    static void SetCapture(Capture capture);
};

}  // namespace Engine
