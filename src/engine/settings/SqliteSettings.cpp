#include "engine/settings/SqliteSettings.h"

#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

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

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool BindText(sqlite3_stmt* statement, int index, std::string_view text) {
    return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
           SQLITE_OK;
}

bool BindValue(sqlite3_stmt* statement, int index, const SettingValue& value) {
    if (const int* i = std::get_if<int>(&value)) return sqlite3_bind_int(statement, index, *i) == SQLITE_OK;
    if (const float* f = std::get_if<float>(&value))
        return sqlite3_bind_double(statement, index, *f) == SQLITE_OK;
    return BindText(statement, index, std::get<std::string>(value));
}

// Runs a statement that returns no rows, then resets it for the next bindings.
bool Step(sqlite3_stmt* statement) {
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return done;
}

// Reads the value of a row into `value`; false for a kind this version does not know.
bool ReadValue(sqlite3_stmt* row, SettingValue& value) {
    switch (sqlite3_column_int(row, 1)) {
        case IntKind:
            value = static_cast<int>(sqlite3_column_int64(row, 2));
            return true;
        case FloatKind:
            // SQLite stores NaN as NULL.
            value = sqlite3_column_type(row, 2) == SQLITE_NULL
                        ? std::numeric_limits<float>::quiet_NaN()
                        : static_cast<float>(sqlite3_column_double(row, 2));
            return true;
        case TextKind: {
            const auto* text = static_cast<const char*>(sqlite3_column_blob(row, 2));
            const auto size = static_cast<size_t>(sqlite3_column_bytes(row, 2));
            value = text ? std::string(text, size) : std::string();
            return true;
        }
        default:
            return false;
    }
}

std::string Describe(const std::filesystem::path& path) {
    return fmt::format("settings file '{}'", path.string());
}

}  // namespace

SqliteSettings::SqliteSettings(std::filesystem::path path) : path(std::move(path)) {
    opened = Connect() && Load();
    if (!opened) Disconnect();
}

SqliteSettings::~SqliteSettings() {
    if (HasUnsavedChanges() && !Save()) {
        Debug::LogError(fmt::format("Settings: unsaved changes are lost: {}", lastError));
    }
    Disconnect();
}

bool SqliteSettings::Save() {
    if (!opened) {
        lastError = fmt::format("{} is not open", Describe(path));
        return false;
    }
    if (!HasUnsavedChanges()) {
        lastError.clear();
        return true;
    }
    if (!db && !Connect()) return false;
    if (!WriteChanges()) {
        // Reconnect on the next attempt, and rewrite everything: the file may be a new one by then.
        Disconnect();
        rewriteAll = true;
        return false;
    }
    pending.clear();
    rewriteAll = false;
    lastError.clear();
    return true;
}

const SettingValue* SqliteSettings::Find(std::string_view key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

void SqliteSettings::Put(std::string_view key, SettingValue value) {
    if (!rewriteAll) pending.insert_or_assign(std::string(key), value);
    values.insert_or_assign(std::string(key), std::move(value));
}

void SqliteSettings::Erase(std::string_view key) {
    auto it = values.find(key);
    if (it == values.end()) return;
    values.erase(it);
    if (!rewriteAll) pending.insert_or_assign(std::string(key), std::nullopt);
}

void SqliteSettings::EraseAll() {
    values.clear();
    pending.clear();
    rewriteAll = true;
}

bool SqliteSettings::Connect() {
    // SQLite creates its journal beside the file, so the folder must be writable too.
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (::access(folder.c_str(), W_OK) != 0) {
        lastError = fmt::format("cannot open {}: folder '{}': {}", Describe(path), folder.string(),
                                std::strerror(errno));
        return false;
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    bool ok = sqlite3_open_v2(path.c_str(), &db, flags, nullptr) == SQLITE_OK;
    if (ok && sqlite3_db_readonly(db, "main") == 1) {
        lastError = fmt::format("cannot open {}: it is read-only", Describe(path));
        Disconnect();
        return false;
    }
    if (ok) ok = Exec(db, CreateTable);
    if (ok) return true;
    Fail(fmt::format("cannot open {}", Describe(path)));
    Disconnect();
    return false;
}

void SqliteSettings::Disconnect() noexcept {
    sqlite3_close_v2(db);
    db = nullptr;
}

bool SqliteSettings::Load() {
    auto select = Prepare(db, "SELECT key, kind, value FROM settings");
    if (!select) return Fail(fmt::format("cannot read {}", Describe(path)));
    int status;
    while ((status = sqlite3_step(select.get())) == SQLITE_ROW) {
        const auto* key = static_cast<const char*>(sqlite3_column_blob(select.get(), 0));
        std::string name(key ? key : "", static_cast<size_t>(sqlite3_column_bytes(select.get(), 0)));
        SettingValue value;
        if (ReadValue(select.get(), value)) {
            values.insert_or_assign(std::move(name), std::move(value));
        } else {
            Debug::LogWarning(
                fmt::format("Settings: ignoring key '{}' of unknown kind in {}", name, Describe(path)));
        }
    }
    if (status != SQLITE_DONE) return Fail(fmt::format("cannot read {}", Describe(path)));
    return true;
}

bool SqliteSettings::WriteChanges() {
    const std::string context = fmt::format("cannot save {}", Describe(path));
    if (!Exec(db, "BEGIN IMMEDIATE")) return Fail(context);
    auto upsert = Prepare(db, "INSERT OR REPLACE INTO settings (key, kind, value) VALUES (?1, ?2, ?3)");
    auto remove = Prepare(db, "DELETE FROM settings WHERE key = ?1");
    bool ok = upsert && remove;
    const auto write = [&](std::string_view key, const SettingValue& value) {
        return BindText(upsert.get(), 1, key) &&
               sqlite3_bind_int(upsert.get(), 2, static_cast<int>(value.index())) == SQLITE_OK &&
               BindValue(upsert.get(), 3, value) && Step(upsert.get());
    };
    if (ok && rewriteAll) {
        ok = Exec(db, "DELETE FROM settings");
        for (auto it = values.begin(); ok && it != values.end(); ++it)
            ok = write(it->first, it->second);
    } else {
        for (auto it = pending.begin(); ok && it != pending.end(); ++it) {
            ok = it->second ? write(it->first, *it->second)
                            : BindText(remove.get(), 1, it->first) && Step(remove.get());
        }
    }
    if (ok) ok = Exec(db, "COMMIT");
    if (ok) return true;
    Fail(context);
    upsert.reset();
    remove.reset();
    Exec(db, "ROLLBACK");
    return false;
}

bool SqliteSettings::Fail(std::string_view what) {
    lastError = db ? fmt::format("{}: {}", what, sqlite3_errmsg(db)) : std::string(what);
    return false;
}

}  // namespace Engine
