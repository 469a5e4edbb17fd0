#pragma once
// Settings stored in an SQLite file: one table, one row per key.
//
// Opening: the constructor reads every value of the file into memory. One instance at a time may
// write the file: the one holding its writer lock (an advisory lock on "<file>-lock" beside it). Any
// other instance on the same file, in this process or another, reads it and is read-only, so two
// writers never overwrite each other's values. IsOpen() says the file was read, IsWritable() that
// this instance may write it; LastError() says why not.
//   - A damaged file (not a database, or with corrupt pages) is moved aside to "<file>.damaged-N",
//     with a warning on the engine log naming both paths, and a new file is started.
//   - A read-only file is read; saves fail until it can be written.
//   - A file that cannot be opened (a missing or unusable folder, no read permission, a lock held by
//     another connection for longer than the busy time-out) is left untouched; the store starts
//     empty.
// A Save on a store that is not writable first opens the file again. Once that works, the file's
// values are read and the changes made meanwhile are laid over them; a file that turns out new or
// empty gets every value this store holds.
//   - Another instance holding the writer lock (a second client process on the same data folder):
//     the constructor warns on the engine log that this instance's settings are not saved while the
//     other one runs. A Save waits up to `writerWaitMs` for it to end before it gives up, keeping
//     the changes pending. Once such a wait has run out, later Saves only try (so that the frame
//     loop does not stall on each) until the destructor's, which waits again.
//
// Writing: changes are buffered in memory until Save(), which commits the pending changes and
// deletions in one transaction, waiting up to the busy time-out for other connections. A failed Save
// keeps them pending; a later Save retries only them, so what another writer saved meanwhile stays.
// Deleted values are overwritten in the file rather than left in its free pages.
// A value larger than the file accepts is named in the error and stays pending; the other changes
// are saved.
//
// Rows this version cannot read (an unknown kind, a number outside its kind's range) are reported
// on the engine log, read as missing and kept in the file as they are, unless their key is set or
// deleted.
//
// The destructor saves pending changes and writes a failure to the engine log.
//
// Not copyable. Main thread only.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/settings/Settings.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Engine {

struct SqliteSettingsOptions {
    // The SQLite VFS that opens the file; empty: SQLite's default. Tests name a fault-injecting one.
    std::string vfs;
    // How long opening and saving wait for another connection's lock before they fail.
    int busyTimeoutMs = 2000;
    // How long a Save waits for another instance holding the writer lock to end. The waits sleep
    // through the VFS, so a test VFS can make them take no time.
    int writerWaitMs = 2000;
    // The largest value (text bytes) the file accepts; 0 keeps SQLite's own limit.
    int maxValueBytes = 0;
};

class SqliteSettings final : public Settings {
public:
    using Options = SqliteSettingsOptions;

    explicit SqliteSettings(std::filesystem::path path, Options options = {});
    ~SqliteSettings() override;
    SqliteSettings(const SqliteSettings&) = delete;
    SqliteSettings& operator=(const SqliteSettings&) = delete;

    // The file has been read (by the constructor or by a later Save).
    [[nodiscard]] bool IsOpen() const noexcept { return access != Access::Closed; }
    // This instance holds the file open for writing.
    [[nodiscard]] bool IsWritable() const noexcept { return access == Access::Writable; }
    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return path; }
    // Some change has not been saved yet.
    [[nodiscard]] bool HasUnsavedChanges() const noexcept { return clearFile || !pending.empty(); }
    // Another instance, in this process or another, held the writer lock when this one last tried.
    [[nodiscard]] bool IsWrittenElsewhere() const noexcept { return writtenElsewhere; }

    bool Save() override;
    [[nodiscard]] std::string LastError() const override { return lastError; }

protected:
    [[nodiscard]] const SettingValue* Find(std::string_view key) const override;
    void Put(std::string_view key, SettingValue value) override;
    void Erase(std::string_view key) override;
    void EraseAll() override;

private:
    enum class Access { Closed, ReadOnly, Writable };
    using KeySet = std::set<std::string, std::less<>>;
    // What one reading of the file found.
    struct Snapshot {
        SettingMap values;
        KeySet unreadable;
    };

    void Open();
    int Connect(bool writer, Snapshot& snapshot);
    int ReadRows(Snapshot& snapshot);
    bool MoveAside(const std::string& damage);
    void Merge(Snapshot snapshot);
    bool WriteChanges();
    int WriteValue(sqlite3_stmt* upsert, const std::string& key, const SettingValue& value);
    bool LockWriter(std::string& problem);
    void WaitForWriter();
    void Unlock() noexcept;
    void Disconnect() noexcept;
    [[nodiscard]] std::string LockPath() const { return path.string() + "-lock"; }

    // Constant after construction.
    std::filesystem::path path;
    Options options;

    // The connection (writable stores only) and the writer lock's descriptor, or -1.
    sqlite3* db = nullptr;
    int lockFd = -1;
    bool writtenElsewhere = false;
    // A wait for the other instance ran out: later Saves only try, so that the frame loop does not
    // stall on each; the destructor's waits again.
    bool waitedInVain = false;
    Access access = Access::Closed;

    // What readers see: the file as last read, with the pending changes laid over it.
    SettingMap values;
    // Keys of rows this version cannot read; kept in the file unless set or deleted.
    KeySet unreadable;
    // Keys already reported as unreadable, so that reopening does not report them again.
    KeySet reported;
    // Changes since the last successful Save: a value, or nullopt for a deleted key. `clearFile`:
    // every row of the file is deleted first.
    std::map<std::string, std::optional<SettingValue>, std::less<>> pending;
    bool clearFile = false;
    std::string lastError;
};

}  // namespace Engine
