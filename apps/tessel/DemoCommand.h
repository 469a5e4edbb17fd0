#pragma once
// `tessel demo`: the whole client on one machine. It builds the demo content into the data folder
// (DemoContent.h), serves it over HTTPS on 127.0.0.1 with the embedded file server (its CA trusted
// through LaunchSettings::CaFile), and boots the client against it in Interpreted mode: start-up,
// configuration document, content update with progress, the game modules loaded from the
// downloaded bytes and entered; the demo game then builds its tables, runs its battle, prints its
// summary and quits. At the end it says how many bundle bytes and requests were downloaded: a
// second run finds everything cached and downloads nothing. A run holds its demo folder for its
// whole length (DemoFolderLock.h): a second run on the same data folder is refused at once.
//
// `tessel boot`: the client against a real deployment, from a launch-settings file and flags.

#include <filesystem>
#include <string>

#include "LaunchFlags.h"

namespace Tessel {

struct DemoOptions {
    // Where the demo game's modules (.so) and table rows (JSON) are; empty: found beside the
    // installed binary or in the build and source trees.
    std::filesystem::path ModulesFolder;
    std::filesystem::path TablesFolder;
    int FrameRate = 60;
    // --trace: where the boot's trace is written (BootTrace.h); empty: not recorded.
    std::filesystem::path TraceFile;
    // The client's LogLevel (the tool's --log-level): 1 trace .. 4 warning.
    int LogLevel = 3;
};

// Works in Engine::Device::PersistentDataPath() (the --data-dir flag's folder, else the platform's).
// Returns the client's exit code; throws std::runtime_error when the content cannot be built.
int RunDemo(const DemoOptions& options);

struct BootOptions {
    std::filesystem::path SettingsFile;  // empty: the defaults
    LaunchFlags Flags;
    int FrameRate = 60;
    std::filesystem::path TraceFile;
};

// The settings file (std::invalid_argument naming the file and key when it is wrong), the flags over
// it, then the client; returns the client's exit code.
int RunBoot(const BootOptions& options);

}  // namespace Tessel
