#pragma once
// Persisted key/value settings: 32-bit integers, floats and UTF-8 text, by key.
//
// A key holds one value of one kind. Reading it as another kind returns the default, as does reading
// a missing key; setting it with another kind replaces the value. Values set are visible at once;
// Save() makes them durable (it returns false, with the reason in LastError(), when it cannot).
//
// Backends: SqliteSettings (a real SQLite file) and MemorySettings (in memory, for tests).
// Settings::Current() is the process-wide store the client uses.
//
// Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace Engine {

// The value of one key; the alternative's index is its kind.
using SettingValue = std::variant<int, float, std::string>;
// Keys in byte order; string_view lookups need no copy.
using SettingMap = std::map<std::string, SettingValue, std::less<>>;

class Settings {
public:
    virtual ~Settings() = default;

    [[nodiscard]] int GetInt(std::string_view key, int defaultValue = 0) const;
    void SetInt(std::string_view key, int value) { Put(key, value); }
    [[nodiscard]] float GetFloat(std::string_view key, float defaultValue = 0.0f) const;
    void SetFloat(std::string_view key, float value) { Put(key, value); }
    [[nodiscard]] std::string GetString(std::string_view key, std::string_view defaultValue = {}) const;
    void SetString(std::string_view key, std::string_view value) { Put(key, std::string(value)); }

    [[nodiscard]] bool HasKey(std::string_view key) const { return Find(key) != nullptr; }
    void DeleteKey(std::string_view key) { Erase(key); }
    void DeleteAll() { EraseAll(); }

    // Makes every change so far durable. Returns false when it cannot; the changes then stay pending
    // (and visible) so that a later Save can retry.
    virtual bool Save() = 0;
    // Why the last failed operation failed; empty after a success.
    [[nodiscard]] virtual std::string LastError() const = 0;

    // The process-wide store. By default an SqliteSettings on "settings.db" in
    // Device::PersistentDataPath(), opened on first use. It is that store even when the file cannot
    // be opened or written: an error (or, for a read-only file, a warning) goes to the engine log,
    // every Save fails with the reason and tries the file again. The reference is valid until
    // SetCurrent.
    static Settings& Current();
    // Installs `settings` as the current store (null: the default is opened again on next use) and
    // returns the previous one.
    static std::shared_ptr<Settings> SetCurrent(std::shared_ptr<Settings> settings);
    // The explicit end of the settings for the process, which Application runs when it quits:
    // saves the current store, then closes the default one (a later Current() opens it again); a
    // store installed with SetCurrent is saved and stays installed. Does nothing when no store is
    // open. Returns false, with an error on the engine log, when the save fails.
    static bool Shutdown();

protected:
    // The value of `key`, or null. Valid until the next change.
    [[nodiscard]] virtual const SettingValue* Find(std::string_view key) const = 0;
    virtual void Put(std::string_view key, SettingValue value) = 0;
    virtual void Erase(std::string_view key) = 0;
    virtual void EraseAll() = 0;
};

}  // namespace Engine
