#include "engine/settings/Settings.h"

#include <fmt/format.h>

#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "engine/settings/SqliteSettings.h"

namespace Engine {

namespace {

std::shared_ptr<Settings>& CurrentSlot() {
    static std::shared_ptr<Settings> current;
    return current;
}

// The default store, even when its file cannot be used: it then says so on every Save, and each
// Save tries the file again.
std::shared_ptr<Settings> OpenDefault() {
    auto settings = std::make_shared<SqliteSettings>(Device::PersistentDataPath() / "settings.db");
    if (!settings->IsOpen()) {
        Debug::LogError(fmt::format("Settings: {}; changes are kept in memory until a Save can write them",
                                    settings->LastError()));
    } else if (!settings->IsWritable()) {
        Debug::LogWarning(fmt::format("Settings: {}; changes are kept in memory until a Save can write them",
                                      settings->LastError()));
    }
    return settings;
}

template <class T>
T Get(const SettingValue* value, T defaultValue) {
    if (value == nullptr) return defaultValue;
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

std::string Settings::GetString(std::string_view key, std::string_view defaultValue) const {
    const SettingValue* value = Find(key);
    const std::string* text = value ? std::get_if<std::string>(value) : nullptr;
    return text ? *text : std::string(defaultValue);
}

Settings& Settings::Current() {
    auto& current = CurrentSlot();
    if (!current) current = OpenDefault();
    return *current;
}

std::shared_ptr<Settings> Settings::SetCurrent(std::shared_ptr<Settings> settings) {
    auto previous = std::move(CurrentSlot());
    CurrentSlot() = std::move(settings);
    return previous;
}

}  // namespace Engine
