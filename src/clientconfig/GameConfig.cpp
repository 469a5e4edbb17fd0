/*
 * Keeps one replaceable settings object that joins stored player choices with the server addresses
 * of a parsed document. The constructor loads the choices once; after that, getters use the
 * fields, and setters update both field and store. Addresses are parsed only when first asked for,
 * then picked by the current ServerConfig::ServerMode on each call, so a mode change takes effect
 * without a new parse.
 */
#include "clientconfig/GameConfig.h"

#include <utility>

#include "clientconfig/MyInitState.h"
#include "clientconfig/ServerConfig.h"
#include "engine/device/Device.h"
#include "engine/settings/Settings.h"

namespace ET {

namespace {

constexpr const char* kLanguageKey = "Language";
constexpr const char* kCameraViewModeKey = "CameraViewMode";

// Instance() and SetInstance() share this one pointer. Being local to the function, it is built on
// the first call, whatever the order in which other statics are initialised.
std::shared_ptr<GameConfig>& Slot() {
    static std::shared_ptr<GameConfig> instance;
    return instance;
}

}  // namespace

GameConfig::GameConfig(Engine::SystemLanguage deviceLanguage) {
    Engine::Settings& settings = Engine::Settings::Current();
    // -1 marks an absent key, so no language may ever use that number. Any other stored value, 0
    // included, overrides the device.
    const int stored = settings.GetInt(kLanguageKey, -1);
    language = stored == -1 ? LanguageOf(deviceLanguage) : static_cast<ET::Language>(stored);
    cameraViewMode = static_cast<ET::CameraViewMode>(settings.GetInt(kCameraViewModeKey, 0));
}

GameConfig& GameConfig::Instance() {
    auto& instance = Slot();
    if (!instance) instance = std::make_shared<GameConfig>(Engine::Device::SystemLanguage());
    return *instance;
}

std::shared_ptr<GameConfig> GameConfig::SetInstance(std::shared_ptr<GameConfig> config) {
    // The old pointer is handed back, not released here, so the caller decides when the previous
    // instance dies.
    return std::exchange(Slot(), std::move(config));
}

// The ET:: prefix is needed: inside the class, the plain name Language means the accessor, not the
// enum.
ET::Language GameConfig::LanguageOf(Engine::SystemLanguage language) noexcept {
    switch (language) {
        case Engine::SystemLanguage::Chinese:
        case Engine::SystemLanguage::ChineseSimplified:
            return ET::Language::Chinese;
        case Engine::SystemLanguage::ChineseTraditional:
            return ET::Language::ChineseTraditional;
        case Engine::SystemLanguage::German:
            return ET::Language::German;
        default:
            return ET::Language::English;
    }
}

void GameConfig::Language(ET::Language value) {
    language = value;
    Engine::Settings::Current().SetInt(kLanguageKey, static_cast<int>(value));
}

void GameConfig::CameraViewMode(ET::CameraViewMode value) {
    cameraViewMode = value;
    Engine::Settings::Current().SetInt(kCameraViewModeKey, static_cast<int>(value));
}

const ET::GameVersionConfig& GameConfig::GameVersionConfig() {
    // If Parse throws, the assignment never happens and the optional stays empty, which is what
    // allows a retry.
    if (!gameVersionConfig) gameVersionConfig = ET::GameVersionConfig::Parse(MyInitState::VersionConfigStr);
    return *gameVersionConfig;
}

std::string GameConfig::ServerIp() {
    // Without a default, a value outside the three modes reaches the empty return below and parses
    // nothing.
    switch (ServerConfig::ServerMode) {
        case ET::ServerMode::Outer:
            return GameVersionConfig().OurerServerIp;
        case ET::ServerMode::Inner:
            return GameVersionConfig().InnerServerIp;
        case ET::ServerMode::Debug:
            return GameVersionConfig().DebugServerIp;
    }
    return {};
}

std::string GameConfig::ServerID() const {
    switch (ServerConfig::ServerMode) {
        case ET::ServerMode::Debug:
            return "0";
        case ET::ServerMode::Outer:
            return "1";
        case ET::ServerMode::Inner:
            return "2";
    }
    return {};
}

}  // namespace ET
