#pragma once
// A SQLite VFS for tests that wraps the default one and injects what root never sees on a real disk:
// a settings file that opens read-only, one that cannot be opened at all, and a hook that runs when
// SQLite would sleep while waiting for another connection's lock (the sleep itself is skipped, so
// busy waits take no time).
//
// Open a store on it with SqliteSettings::Options{.vfs = EngineTest::FaultyVfs::Name}. One instance
// at a time; its faults are cleared when it goes. Main thread only.

#include <filesystem>
#include <functional>

namespace EngineTest {

class FaultyVfs {
public:
    static constexpr const char* Name = "tessel-faulty";

    FaultyVfs();
    ~FaultyVfs();
    FaultyVfs(const FaultyVfs&) = delete;
    FaultyVfs& operator=(const FaultyVfs&) = delete;

    // The database file at `path` opens read-only, as a file without write permission does.
    void MakeReadOnly(const std::filesystem::path& path);
    // The database file at `path` cannot be opened, as a file without read permission.
    void MakeUnreadable(const std::filesystem::path& path);
    // Back to the real file system for `path`.
    void Heal(const std::filesystem::path& path);

    // Called each time SQLite's busy handler would sleep; null: nothing.
    void OnBusyWait(std::function<void()> hook);
    [[nodiscard]] int BusyWaits() const;
};

}  // namespace EngineTest
