#pragma once
// The launcher's log writer, installed at start-up with Log::InitLog(std::make_shared<TesselLogger>(
// ...)): every line goes to the engine's log (Engine::Debug), Trace, Debug and Info to its
// information log, Warning to its warning log, Error to its error log and exceptions to its exception
// log. Lines the engine and the content code write to the engine's log directly take the same ways.
//
// The writer also sets where the engine's log goes: optionally a log file besides the console
// (LaunchSettings::LogFile), and the console switched off, so that an interactive loading screen in
// the terminal is not overdrawn by log lines. A log file that cannot be opened leaves the console on,
// whatever was asked, so that no line is lost; FileOpen() tells.
//
// The most recently made writer owns those outputs. When it goes, the console setting and log file
// from before the first writer come back (so a test, or a second boot in one process, starts as the
// engine did); a writer that is no longer the owner changes nothing when it goes, so installing a new
// writer over an old one keeps the new one's outputs.
//
// Writing is thread-safe (the engine log locks); making, destroying and SetConsoleEnabled are main
// thread only.

#include <filesystem>
#include <string_view>

#include "runtime/core/Log.h"

namespace ET {

class TesselLogger final : public ILog {
public:
    struct Options {
        // Where the log is also written (appending); empty: no file of this writer's own (a file the
        // engine log already writes is left as it is).
        std::filesystem::path LogFile;
        // Whether the engine's console log is on.
        bool Console = true;
    };

    TesselLogger() : TesselLogger(Options{}) {}
    explicit TesselLogger(Options options);
    ~TesselLogger() override;
    TesselLogger(const TesselLogger&) = delete;
    TesselLogger& operator=(const TesselLogger&) = delete;

    void Trace(std::string_view message) override;
    void Debug(std::string_view message) override;
    void Info(std::string_view message) override;
    void Warning(std::string_view message) override;
    void Error(std::string_view message) override;
    void Exception(std::string_view message) override;

    // Switches the console log (when the loading screen leaves the terminal, say). Kept on while a
    // requested log file is not open. Does nothing once another writer owns the outputs.
    void SetConsoleEnabled(bool enabled);

    // Whether the requested log file is open (false when none was requested).
    [[nodiscard]] bool FileOpen() const noexcept { return fileOpen; }

private:
    bool fileOpen = false;
    bool fileRequested = false;
};

}  // namespace ET
