#include "engine/settings/SqliteSettings.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "engine/log/Debug.h"

namespace Engine {

namespace {

// The kind column holds the index of the value's alternative in SettingValue.
constexpr int IntKind = 0;
constexpr int FloatKind = 1;
constexpr int TextKind = 2;

constexpr const char* CreateTable =
    "CREATE TABLE IF NOT EXISTS settings ("
    "key TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, value) WITHOUT ROWID";

struct Finalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return nullptr;
    return Statement(statement);
}

int Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

int BindText(sqlite3_stmt* statement, int index, std::string_view text) {
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

int BindValue(sqlite3_stmt* statement, int index, const SettingValue& value) {
    if (const int* i = std::get_if<int>(&value)) return sqlite3_bind_int(statement, index, *i);
    if (const float* f = std::get_if<float>(&value)) return sqlite3_bind_double(statement, index, *f);
    return BindText(statement, index, std::get<std::string>(value));
}

// Runs a statement that returns no rows, then resets it for the next bindings. SQLITE_DONE on success.
int Step(sqlite3_stmt* statement) {
    const int code = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return code;
}

// The text of a failure with result `code`: the connection's message when it is still about that
// failure, else SQLite's text for the code.
std::string Reason(sqlite3* db, int code) {
    if (sqlite3_errcode(db) == code && (code & 0xff) != SQLITE_OK) return sqlite3_errmsg(db);
    return sqlite3_errstr(code);
}

bool IsDamage(int code) {
    return (code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT;
}

// Reads the value of a row into `value`; false, with the reason, when this version cannot.
bool ReadValue(sqlite3_stmt* row, SettingValue& value, std::string& why) {
    switch (const int kind = sqlite3_column_int(row, 1)) {
        case IntKind: {
            const sqlite3_int64 number = sqlite3_column_int64(row, 2);
            if (number < INT_MIN || number > INT_MAX) {
                why = fmt::format("the integer {} does not fit 32 bits", number);
                return false;
            }
            value = static_cast<int>(number);
            return true;
        }
        case FloatKind: {
            // SQLite stores NaN as NULL.
            if (sqlite3_column_type(row, 2) == SQLITE_NULL) {
                value = std::numeric_limits<float>::quiet_NaN();
                return true;
            }
            const double number = sqlite3_column_double(row, 2);
            if (std::isfinite(number) && std::fabs(number) > FLT_MAX) {
                why = fmt::format("the number {} is outside the range of a float", number);
                return false;
            }
            value = static_cast<float>(number);
            return true;
        }
        case TextKind: {
            const auto* text = static_cast<const char*>(sqlite3_column_blob(row, 2));
            const auto size = static_cast<size_t>(sqlite3_column_bytes(row, 2));
            value = text ? std::string(text, size) : std::string();
            return true;
        }
        default:
            why = fmt::format("its kind {} is unknown to this version", kind);
            return false;
    }
}

std::string Describe(const std::filesystem::path& path) {
    return fmt::format("settings file '{}'", path.string());
}

// A key as an error message shows it: long keys are cut.
std::string ShowKey(std::string_view key) {
    constexpr size_t Shown = 64;
    return key.size() <= Shown ? std::string(key) : fmt::format("{}...", key.substr(0, Shown));
}

bool SameFile(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

}  // namespace

SqliteSettings::SqliteSettings(std::filesystem::path path, Options options)
    : path(std::move(path)), options(std::move(options)) {
    Open();
    if (access == Access::ReadOnly && writtenElsewhere) {
        Debug::LogWarning(fmt::format(
            "Settings: {}; this process's settings will not be saved while that instance runs (each save "
            "waits up to {} ms for it to end, and what is still unsaved at exit is lost)",
            lastError, this->options.writerWaitMs));
    }
}

SqliteSettings::~SqliteSettings() {
    waitedInVain = false;  // the last chance: wait once more
    if (HasUnsavedChanges() && !Save()) {
        Debug::LogError(fmt::format("Settings: unsaved changes are lost: {}", lastError));
    }
    Disconnect();
    Unlock();
}

bool SqliteSettings::Save() {
    if (access != Access::Writable) Open();
    if (access != Access::Writable && writtenElsewhere && !waitedInVain && HasUnsavedChanges())
        WaitForWriter();
    if (access != Access::Writable) return false;
    if (!HasUnsavedChanges()) {
        lastError.clear();
        return true;
    }
    return WriteChanges();
}

const SettingValue* SqliteSettings::Find(std::string_view key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

void SqliteSettings::Put(std::string_view key, SettingValue value) {
    pending.insert_or_assign(std::string(key), value);
    values.insert_or_assign(std::string(key), std::move(value));
    if (auto it = unreadable.find(key); it != unreadable.end()) unreadable.erase(it);
}

void SqliteSettings::Erase(std::string_view key) {
    bool known = access == Access::Closed;  // the file, not read yet, may hold it
    if (auto it = values.find(key); it != values.end()) {
        values.erase(it);
        known = true;
    }
    if (auto it = unreadable.find(key); it != unreadable.end()) {
        unreadable.erase(it);
        known = true;
    }
    if (known) pending.insert_or_assign(std::string(key), std::nullopt);
}

void SqliteSettings::EraseAll() {
    values.clear();
    unreadable.clear();
    pending.clear();
    clearFile = true;
}

// Opens the file as its writer when the writer lock can be had, else as a reader, and reads it. Sets
// `access`; the reason it is not Writable goes to lastError.
void SqliteSettings::Open() {
    Disconnect();
    std::string lockProblem;
    const bool writer = LockWriter(lockProblem);
    Snapshot snapshot;
    int code = Connect(writer, snapshot);
    if (IsDamage(code) && writer) {
        const std::string damage = lastError;
        Disconnect();
        if (MoveAside(damage)) {
            snapshot = {};
            code = Connect(writer, snapshot);
        }
    }
    if (code != SQLITE_OK) {
        if (!writer && (code & 0xff) == SQLITE_CANTOPEN) {
            lastError = fmt::format("cannot open {}: {}", Describe(path), lockProblem);
        }
        Disconnect();
        Unlock();
        access = Access::Closed;
        return;
    }
    const bool readOnlyFile = writer && sqlite3_db_readonly(db, "main") == 1;
    Merge(std::move(snapshot));
    if (writer && !readOnlyFile) {
        access = Access::Writable;
        lastError.clear();
        return;
    }
    // A reader keeps nothing open: the next Save opens again.
    Disconnect();
    Unlock();
    access = Access::ReadOnly;
    lastError = fmt::format("{} is read-only: {}", Describe(path),
                            readOnlyFile ? "the file cannot be written" : lockProblem);
}

// Opens the connection and reads the rows. An SQLite result code; the failure's text in lastError.
int SqliteSettings::Connect(bool writer, Snapshot& snapshot) {
    const int flags =
        (writer ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX;
    int code = sqlite3_open_v2(path.c_str(), &db, flags, options.vfs.empty() ? nullptr : options.vfs.c_str());
    if (code == SQLITE_OK) {
        sqlite3_busy_timeout(db, options.busyTimeoutMs);
        code = ReadRows(snapshot);
    }
    if (code == SQLITE_OK && writer && sqlite3_db_readonly(db, "main") != 1) code = Exec(db, CreateTable);
    // Deleted values are overwritten in the file, not left in free pages: a key deleted to move a
    // password out of the plain settings must not linger there.
    if (code == SQLITE_OK && writer) code = Exec(db, "PRAGMA secure_delete = ON");
    // After the schema is in place: the limit is on values, not on the table's own definition.
    if (code == SQLITE_OK && options.maxValueBytes > 0)
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, options.maxValueBytes);
    if (code != SQLITE_OK) {
        lastError =
            fmt::format("cannot open {}: {}", Describe(path), db ? sqlite3_errmsg(db) : "out of memory");
    }
    return code;
}

int SqliteSettings::ReadRows(Snapshot& snapshot) {
    auto table = Prepare(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'settings'");
    if (!table) return sqlite3_errcode(db);
    const int found = sqlite3_step(table.get());
    if (found == SQLITE_DONE) return SQLITE_OK;  // a new or empty file
    if (found != SQLITE_ROW) return sqlite3_errcode(db);
    auto select = Prepare(db, "SELECT key, kind, value FROM settings");
    if (!select) return sqlite3_errcode(db);
    int status;
    while ((status = sqlite3_step(select.get())) == SQLITE_ROW) {
        const auto* key = static_cast<const char*>(sqlite3_column_blob(select.get(), 0));
        std::string name(key ? key : "", static_cast<size_t>(sqlite3_column_bytes(select.get(), 0)));
        SettingValue value;
        std::string why;
        if (ReadValue(select.get(), value, why)) {
            snapshot.values.insert_or_assign(std::move(name), std::move(value));
            continue;
        }
        if (reported.insert(name).second) {
            Debug::LogWarning(fmt::format("Settings: key '{}' in {} is kept but not read: {}", ShowKey(name),
                                          Describe(path), why));
        }
        snapshot.unreadable.insert(std::move(name));
    }
    return status == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
}

// Renames the damaged file (and any journal of it) to the first free "<file>.damaged-N".
bool SqliteSettings::MoveAside(const std::string& damage) {
    for (int n = 1; n < 1000; ++n) {
        const std::string aside = fmt::format("{}.damaged-{}", path.string(), n);
        struct stat existing {};
        if (::lstat(aside.c_str(), &existing) == 0) continue;
        if (::rename(path.c_str(), aside.c_str()) != 0) {
            lastError = fmt::format("{}; cannot move it to '{}': {}", damage, aside, std::strerror(errno));
            return false;
        }
        for (const char* suffix : {"-journal", "-wal", "-shm"}) {
            const std::string sidecar = path.string() + suffix;
            if (::lstat(sidecar.c_str(), &existing) == 0) ::rename(sidecar.c_str(), (aside + suffix).c_str());
        }
        Debug::LogWarning(
            fmt::format("Settings: {}; moved it to '{}' and started a new settings file", damage, aside));
        return true;
    }
    lastError = fmt::format("{}; no free name to move it aside", damage);
    return false;
}

// Takes in what the file holds. Over a file with rows, the pending changes are laid over them; a new
// or empty file gets every value held in memory.
void SqliteSettings::Merge(Snapshot snapshot) {
    if (snapshot.values.empty() && snapshot.unreadable.empty()) {
        for (const auto& [key, value] : values)
            pending.insert_or_assign(key, value);
        clearFile = false;
        unreadable.clear();
        return;
    }
    if (clearFile) {
        snapshot.values.clear();
        snapshot.unreadable.clear();
    }
    for (const auto& [key, change] : pending) {
        if (auto it = snapshot.unreadable.find(key); it != snapshot.unreadable.end())
            snapshot.unreadable.erase(it);
        if (change) {
            snapshot.values.insert_or_assign(key, *change);
        } else if (auto it = snapshot.values.find(key); it != snapshot.values.end()) {
            snapshot.values.erase(it);
        }
    }
    values = std::move(snapshot.values);
    unreadable = std::move(snapshot.unreadable);
}

bool SqliteSettings::WriteChanges() {
    const std::string context = fmt::format("cannot save {}", Describe(path));
    // Prepared before the transaction starts: preparing resets the connection's error state, which
    // would turn a failed BEGIN's reason (busy, locked) into "not an error".
    auto upsert = Prepare(db, "INSERT OR REPLACE INTO settings (key, kind, value) VALUES (?1, ?2, ?3)");
    auto remove = Prepare(db, "DELETE FROM settings WHERE key = ?1");
    int code = upsert && remove ? Exec(db, "BEGIN IMMEDIATE") : sqlite3_errcode(db);
    if (code == SQLITE_OK && (!upsert || !remove)) code = SQLITE_ERROR;
    if (code == SQLITE_OK && clearFile) code = Exec(db, "DELETE FROM settings");
    std::vector<std::string> tooLarge;
    for (auto it = pending.begin(); code == SQLITE_OK && it != pending.end(); ++it) {
        if (!it->second) {
            code = BindText(remove.get(), 1, it->first);
            if (code == SQLITE_OK) code = Step(remove.get());
            if (code == SQLITE_DONE) code = SQLITE_OK;
            continue;
        }
        code = WriteValue(upsert.get(), it->first, *it->second);
        if (code == SQLITE_TOOBIG) {
            tooLarge.push_back(it->first);
            code = SQLITE_OK;
        }
    }
    if (code == SQLITE_OK) code = Exec(db, "COMMIT");
    if (code != SQLITE_OK) {
        lastError = fmt::format("{}: {}", context, Reason(db, code));
        upsert.reset();
        remove.reset();
        Exec(db, "ROLLBACK");
        // The next Save opens the file again: it may be gone or replaced, and reading it again shows
        // what another connection wrote meanwhile. The writer lock stays while it still holds.
        Disconnect();
        access = Access::Closed;
        return false;
    }
    std::erase_if(pending, [&](const auto& change) {
        return std::find(tooLarge.begin(), tooLarge.end(), change.first) == tooLarge.end();
    });
    clearFile = false;
    if (tooLarge.empty()) {
        lastError.clear();
        return true;
    }
    const auto& key = tooLarge.front();
    const auto* text = std::get_if<std::string>(&values.at(key));
    lastError = fmt::format(
        "{}: the value of key '{}' ({} bytes) is over the limit of {} bytes; it stays unsaved{}", context,
        ShowKey(key), text ? text->size() : key.size(), sqlite3_limit(db, SQLITE_LIMIT_LENGTH, -1),
        tooLarge.size() > 1 ? fmt::format(", and {} more like it", tooLarge.size() - 1) : "");
    return false;
}

// Binds and writes one value. SQLITE_OK, SQLITE_TOOBIG for a value over the size limit, or the failure.
int SqliteSettings::WriteValue(sqlite3_stmt* upsert, const std::string& key, const SettingValue& value) {
    int code = BindText(upsert, 1, key);
    if (code == SQLITE_OK) code = sqlite3_bind_int(upsert, 2, static_cast<int>(value.index()));
    if (code == SQLITE_OK) code = BindValue(upsert, 3, value);
    if (code != SQLITE_OK) {
        sqlite3_reset(upsert);
        sqlite3_clear_bindings(upsert);
        return code;
    }
    code = Step(upsert);
    if (code == SQLITE_DONE) return SQLITE_OK;
    return (code & 0xff) == SQLITE_TOOBIG ? SQLITE_TOOBIG : code;
}

bool SqliteSettings::LockWriter(std::string& problem) {
    const std::string lockPath = LockPath();
    // A lock on a file that was removed or replaced meanwhile no longer keeps anyone out.
    if (lockFd >= 0 && SameFile(lockFd, lockPath)) return true;
    Unlock();
    writtenElsewhere = false;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        problem = fmt::format("cannot create its lock file '{}': {}", lockPath, std::strerror(errno));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        writtenElsewhere = error == EWOULDBLOCK;
        problem = error == EWOULDBLOCK
                      ? fmt::format("it is in use by another instance (lock file '{}')", lockPath)
                      : fmt::format("cannot lock '{}': {}", lockPath, std::strerror(error));
        return false;
    }
    lockFd = fd;
    return true;
}

// Waits, up to the writer wait, for the instance holding the writer lock to end; then opens the file
// again as its writer. The sleeps go through the VFS so that a test VFS can skip them.
void SqliteSettings::WaitForWriter() {
    constexpr int StepMs = 20;
    sqlite3_vfs* vfs = sqlite3_vfs_find(options.vfs.empty() ? nullptr : options.vfs.c_str());
    std::string problem;
    for (int waited = 0; waited < options.writerWaitMs; waited += StepMs) {
        if (vfs && vfs->xSleep) {
            vfs->xSleep(vfs, StepMs * 1000);
        } else {
            sqlite3_sleep(StepMs);
        }
        if (LockWriter(problem)) {
            Open();
            return;
        }
        if (!writtenElsewhere) {  // the lock fails for another reason now: Open says which
            Open();
            return;
        }
    }
    waitedInVain = true;
    lastError = fmt::format("{} (waited {} ms for it)", lastError, options.writerWaitMs);
}

void SqliteSettings::Unlock() noexcept {
    if (lockFd >= 0) ::close(lockFd);
    lockFd = -1;
}

void SqliteSettings::Disconnect() noexcept {
    sqlite3_close_v2(db);
    db = nullptr;
}

}  // namespace Engine
