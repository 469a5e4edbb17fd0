#include "engine/settings/Settings.h"

#include <utility>

#include <fmt/format.h>

#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "engine/settings/SqliteSettings.h"

namespace Engine {

namespace {

struct CurrentStore {
    std::shared_ptr<Settings> store;
    // The store is the default one, opened by Current().
    bool isDefault = false;
};

CurrentStore& CurrentSlot() {
    static CurrentStore current;
    return current;
}

// The default store, even when its file cannot be used: it then says so on every Save, and each
// Save tries the file again.
std::shared_ptr<Settings> OpenDefault() {
    auto settings = std::make_shared<SqliteSettings>(Device::PersistentDataPath() / "settings.db");
    if (!settings->IsOpen()) {
        Debug::LogError(fmt::format("Settings: {}; changes are kept in memory until a Save can write them",
                                    settings->LastError()));
    } else if (!settings->IsWritable() && !settings->IsWrittenElsewhere()) {  // that one has warned
        Debug::LogWarning(fmt::format("Settings: {}; changes are kept in memory until a Save can write them",
                                      settings->LastError()));
    }
    return settings;
}

template <class T>
T Get(const SettingValue* value, T defaultValue) {
    if (value == nullptr) return defaultValue;
    // get_if matches the exact alternative and converts nothing: a stored int 5 read as a float
    // gives the default, not 5.0.
    const T* typed = std::get_if<T>(value);
    return typed ? *typed : defaultValue;
}

}  // namespace

int Settings::GetInt(std::string_view key, int defaultValue) const {
    return Get(Find(key), defaultValue);
}

float Settings::GetFloat(std::string_view key, float defaultValue) const {
    return Get(Find(key), defaultValue);
}

// Returns a copy, so the result outlives later changes to the key, unlike the pointer from Find.
std::string Settings::GetString(std::string_view key, std::string_view defaultValue) const {
    const SettingValue* value = Find(key);
    const std::string* text = value ? std::get_if<std::string>(value) : nullptr;
    return text ? *text : std::string(defaultValue);
}

Settings& Settings::Current() {
    auto& current = CurrentSlot();
    // The slot is also empty after SetCurrent(nullptr) or a Shutdown() of the default store, so a
    // later call opens the file again.
    if (!current.store) {
        current.store = OpenDefault();
        current.isDefault = true;
    }
    return *current.store;
}

std::shared_ptr<Settings> Settings::SetCurrent(std::shared_ptr<Settings> settings) {
    auto& current = CurrentSlot();
    // The old store is handed over without a Save; its pending changes go with it.
    auto previous = std::exchange(current.store, std::move(settings));
    current.isDefault = false;
    return previous;
}

bool Settings::Shutdown() {
    auto& current = CurrentSlot();
    if (!current.store) return true;
    const bool saved = current.store->Save();
    if (current.isDefault) {
        // Closed here, not by the static's destructor at exit; its destructor reports what is lost.
        auto closing = std::exchange(current.store, nullptr);
        current.isDefault = false;
        // If this was the last reference, the destructor runs here and tries once more to save
        // pending changes.
        closing.reset();
    } else if (!saved) {
        Debug::LogError(fmt::format("Settings: unsaved changes are lost: {}", current.store->LastError()));
    }
    return saved;
}

}  // namespace Engine
