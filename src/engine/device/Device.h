#pragma once
// The device the client runs on: its per-user data folder, a stable device id kept in that folder,
// and the system language from the locale environment.
//
// State (the folder override, the ids already read) is process-wide and guarded by a mutex, so any
// thread may call these. Nothing logs while holding it: a log writer may itself ask for the folder.

#include <filesystem>
#include <string>

#include "engine/device/SystemLanguage.h"

namespace Engine {

class Device {
public:
    Device() = delete;

    // The per-user data folder, created if missing: the override set by SetPersistentDataPath, else
    // $TESSEL_DATA_DIR, else $XDG_DATA_HOME/tessel (if absolute), else $HOME/.local/share/tessel
    // (the home folder from the user database when HOME is unset). Empty variables count as unset.
    // Always absolute: a relative folder is taken against the working folder of the moment it is
    // first set or seen, so a later chdir does not move it. A folder that cannot be created is
    // reported on the engine log, once, and returned anyway.
    static std::filesystem::path PersistentDataPath();
    // Overrides the data folder (the host calls this for a command-line flag or a setting); an empty
    // path removes the override. A relative path is made absolute now.
    static void SetPersistentDataPath(std::filesystem::path path);

    // 32 lowercase hex digits: 128 random bits from the kernel's random source, made on first use
    // and kept in the file "device-id" of the data folder, which later calls and processes read back.
    // A missing file is created exclusively (written under a unique name, then linked into place,
    // which fails if the file appeared meanwhile; the file is then read again), so processes starting
    // together on an empty folder agree on one id. A malformed file is replaced (a warning on the
    // engine log). A file that cannot be read is never replaced. While the file cannot be read
    // (EMFILE, EACCES, ...) or written, a provisional id is given out, with a warning (once while the
    // trouble stays the same), and the file is tried again on the next request: the id read then
    // wins, and a file still missing gets the provisional id. Once an id was read from or written to
    // the file it never changes for the process.
    static std::string DeviceUniqueIdentifier();

    // The locale name the language comes from: the first non-empty entry of LANGUAGE (a list
    // separated by ':') unless the locale below is C or POSIX; else the first non-empty of LC_ALL,
    // LC_MESSAGES, LANG; empty if none is set.
    static std::string SystemLocale();
    // ParseSystemLanguage(SystemLocale()).
    static Engine::SystemLanguage SystemLanguage();
};

}  // namespace Engine
