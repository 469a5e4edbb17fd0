/*
 * Forwards log lines to the engine log and controls its outputs through one saved record that all
 * writers share. A writer made while there is no owner records the console setting and file path;
 * one made while another owns them only takes over. The destructor puts the record back if its
 * writer is still the owner.
 */
#include "launcher/TesselLogger.h"

#include <fmt/format.h>

#include <string>

#include "engine/log/Debug.h"

namespace ET {

namespace {

// The engine log's outputs as they were before the first writer took them, and the writer that owns
// them now (null: none). Main thread only.
struct Outputs {
    const TesselLogger* owner = nullptr;
    bool console = true;
    std::string file;
};

// Never destroyed: a writer may go while the process exits, after other statics.
Outputs& Saved() {
    static Outputs* const outputs = new Outputs;
    return *outputs;
}

}  // namespace

TesselLogger::TesselLogger(Options options) : fileRequested(!options.LogFile.empty()) {
    Outputs& saved = Saved();
    if (!saved.owner) {
        saved.console = Engine::Debug::ConsoleEnabled();
        saved.file = Engine::Debug::LogFilePath();
    }
    // If A is made and then B, the record still holds the state from before A: destroying A
    // changes nothing, destroying B restores it.
    saved.owner = this;
    if (fileRequested) {
        const std::string path = options.LogFile.string();
        // A file already open under exactly this path text counts as open and is not opened again.
        fileOpen = Engine::Debug::LogFilePath() == path || Engine::Debug::OpenLogFile(path);
        if (!fileOpen) {
            Engine::Debug::LogWarning(
                fmt::format("The log file {0} cannot be opened; the log stays on the console.", path));
        }
    }
    // Comes last because SetConsoleEnabled reads the owner and both file flags.
    SetConsoleEnabled(options.Console);
}

TesselLogger::~TesselLogger() {
    Outputs& saved = Saved();
    if (saved.owner != this) return;
    // With no owner, the next writer takes a fresh record instead of reusing this one.
    saved.owner = nullptr;
    if (saved.file.empty()) {
        Engine::Debug::CloseLogFile();
    } else if (Engine::Debug::LogFilePath() != saved.file) {
        Engine::Debug::OpenLogFile(saved.file);
    }
    Engine::Debug::SetConsoleEnabled(saved.console);
}

void TesselLogger::SetConsoleEnabled(bool enabled) {
    if (Saved().owner != this) return;
    // When false is asked and a requested file failed to open, false || (true && true) keeps the
    // console on; with no file requested it goes off.
    Engine::Debug::SetConsoleEnabled(enabled || (fileRequested && !fileOpen));
}

void TesselLogger::Trace(std::string_view message) {
    Engine::Debug::Log(message);
}
void TesselLogger::Debug(std::string_view message) {
    Engine::Debug::Log(message);
}
void TesselLogger::Info(std::string_view message) {
    Engine::Debug::Log(message);
}
void TesselLogger::Warning(std::string_view message) {
    Engine::Debug::LogWarning(message);
}
void TesselLogger::Error(std::string_view message) {
    Engine::Debug::LogError(message);
}
void TesselLogger::Exception(std::string_view message) {
    Engine::Debug::LogException(message);
}

}  // namespace ET
