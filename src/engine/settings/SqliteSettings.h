#pragma once
// Settings stored in an SQLite file: one table, one row per key.
//
// Opening: the constructor opens (or creates) the file and reads every value into memory. Whether
// that worked is IsOpen(); if not, LastError() says why (missing folder, unwritable file or folder,
// not a database...), the file is left untouched, the store works in memory only and Save() fails.
//
// Writing: changes are buffered in memory until Save(), which commits them in one transaction.
// A failed Save keeps them pending for a later Save to retry; the connection is then reopened and the
// whole store rewritten, so that a file recreated meanwhile ends up with every value. The destructor
// saves pending changes and writes a failure to the engine log.
//
// Not copyable. Main thread only.

#include <filesystem>
#include <optional>
#include <string>

#include "engine/settings/Settings.h"

struct sqlite3;

namespace Engine {

class SqliteSettings final : public Settings {
public:
    explicit SqliteSettings(std::filesystem::path path);
    ~SqliteSettings() override;
    SqliteSettings(const SqliteSettings&) = delete;
    SqliteSettings& operator=(const SqliteSettings&) = delete;

    // The file was opened and read by the constructor.
    [[nodiscard]] bool IsOpen() const noexcept { return opened; }
    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return path; }
    // Some change has not been saved yet.
    [[nodiscard]] bool HasUnsavedChanges() const noexcept { return rewriteAll || !pending.empty(); }

    bool Save() override;
    [[nodiscard]] std::string LastError() const override { return lastError; }

protected:
    [[nodiscard]] const SettingValue* Find(std::string_view key) const override;
    void Put(std::string_view key, SettingValue value) override;
    void Erase(std::string_view key) override;
    void EraseAll() override;

private:
    bool Connect();
    void Disconnect() noexcept;
    bool Load();
    bool WriteChanges();
    bool Fail(std::string_view what);

    // Constant after construction.
    std::filesystem::path path;
    bool opened = false;

    // The connection; null after a failed Save until the next one reconnects.
    sqlite3* db = nullptr;

    // What readers see.
    SettingMap values;
    // Changes since the last successful Save: a value, or nullopt for a deleted key. When
    // `rewriteAll` is set, the file's table is replaced by `values` instead.
    std::map<std::string, std::optional<SettingValue>, std::less<>> pending;
    bool rewriteAll = false;
    std::string lastError;
};

}  // namespace Engine
