#pragma once
// Shared fixtures of the rules suite: small tables built from JSON rows through the real table file
// (JSON → bytes → ProtobufHelper, hooks included), and the client language set for a scope.
// Test code only; main thread.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string_view>

#include "clientconfig/GameConfig.h"
#include "engine/settings/MemorySettings.h"
#include "runtime/core/Type.h"
#include "tables/framework/ProtobufHelper.h"
#include "tables/framework/TableSchema.h"

namespace RulesTest {

// Builds a table of class T from a JSON array of rows keyed by column name; the table becomes
// T::Instance.
template <class T>
ET::Ref<T> Build(std::string_view rows) {
    const auto bytes = ET::TableSchema::Of(ET::TypeOf<T>()).BytesFromJson(nlohmann::json::parse(rows));
    return ET::ProtobufHelper::FromBytes<T>(bytes);
}

// The current client language for the scope, on in-memory settings; the previous instance and
// settings come back afterwards.
class ScopedLanguage {
public:
    explicit ScopedLanguage(ET::Language language) {
        previousSettings = Engine::Settings::SetCurrent(std::make_shared<Engine::MemorySettings>());
        previousConfig =
            ET::GameConfig::SetInstance(std::make_shared<ET::GameConfig>(Engine::SystemLanguage::English));
        Set(language);
    }
    ~ScopedLanguage() {
        ET::GameConfig::SetInstance(previousConfig);
        Engine::Settings::SetCurrent(previousSettings);
    }
    ScopedLanguage(const ScopedLanguage&) = delete;
    ScopedLanguage& operator=(const ScopedLanguage&) = delete;

    void Set(ET::Language language) { ET::GameConfig::Instance().Language(language); }

private:
    std::shared_ptr<Engine::Settings> previousSettings;
    std::shared_ptr<ET::GameConfig> previousConfig;
};

}  // namespace RulesTest
