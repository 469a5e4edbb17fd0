#pragma once
// Settings kept in memory only: the stand-in for SqliteSettings in unit tests. Save() always
// succeeds and persists nothing. Main thread only.

#include "engine/settings/Settings.h"

namespace Engine {

class MemorySettings final : public Settings {
public:
    bool Save() override { return true; }
    [[nodiscard]] std::string LastError() const override { return {}; }

protected:
    [[nodiscard]] const SettingValue* Find(std::string_view key) const override;
    void Put(std::string_view key, SettingValue value) override;
    void Erase(std::string_view key) override;
    void EraseAll() override { values.clear(); }

private:
    SettingMap values;
};

}  // namespace Engine
