/*
 * Backs the typed getters and setters of Settings with an ordered map, where a new value replaces
 * the old one under its key, whatever its kind.
 */
#include "engine/settings/MemorySettings.h"

namespace Engine {

const SettingValue* MemorySettings::Find(std::string_view key) const {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
}

void MemorySettings::Put(std::string_view key, SettingValue value) {
    values.insert_or_assign(std::string(key), std::move(value));
}

void MemorySettings::Erase(std::string_view key) {
    if (auto it = values.find(key); it != values.end()) values.erase(it);
}

}  // namespace Engine
