#pragma once
// The player's client settings and the server addresses of the configuration document.
//
// One instance, created on first use of Instance(): its language is the persisted "Language", or,
// when none was ever chosen, the device's system language (not persisted); its camera view mode is
// the persisted "CameraViewMode" (0 when absent). Writing either stores it under its key in
// Engine::Settings::Current(); the store saves at its own pace.
//
// GameVersionConfig() reads MyInitState::VersionConfigStr (the decrypted document) on first use and
// keeps the result for the life of the instance: a document fetched again later does not replace it.
// A failed read (no document yet, malformed text) keeps nothing, so a later read tries again.
//
// Main thread only.

#include <memory>
#include <optional>
#include <string>

#include "clientconfig/GameVersionConfig.h"
#include "clientconfig/Language.h"
#include "engine/device/SystemLanguage.h"

namespace ET {

class GameConfig {
public:
    // Reads the persisted settings; `deviceLanguage` decides the language when none is stored.
    explicit GameConfig(Engine::SystemLanguage deviceLanguage);

    // The instance, created on first use from Engine::Settings::Current() and
    // Engine::Device::SystemLanguage().
    static GameConfig& Instance();
    // Installs `config` as the instance (null: the next Instance() creates one again). The reference
    // that Instance() handed out before stays valid until the caller drops the returned object.
    static std::shared_ptr<GameConfig> SetInstance(std::shared_ptr<GameConfig> config);

    // Chinese and simplified Chinese: Chinese; traditional Chinese: ChineseTraditional; German:
    // German; anything else: English.
    [[nodiscard]] static ET::Language LanguageOf(Engine::SystemLanguage language) noexcept;

    [[nodiscard]] ET::Language Language() const noexcept { return language; }
    void Language(ET::Language value);
    [[nodiscard]] ET::CameraViewMode CameraViewMode() const noexcept { return cameraViewMode; }
    void CameraViewMode(ET::CameraViewMode value);

    // Throws ArgumentException (see GameVersionConfig::Parse) while the document is missing or bad.
    const ET::GameVersionConfig& GameVersionConfig();

    // The server address of ServerConfig::ServerMode: OurerServerIp, InnerServerIp or DebugServerIp;
    // the empty text for any other mode. Reads GameVersionConfig(), so it throws as that does.
    std::string ServerIp();
    // "0" for Debug, "1" for Outer, "2" for Inner, the empty text otherwise.
    [[nodiscard]] std::string ServerID() const;
    [[nodiscard]] std::string PackageID() const { return ServerID(); }

    // For the game modules; the core never reads it.
    bool skipGuide = false;

private:
    ET::Language language;
    ET::CameraViewMode cameraViewMode;
    std::optional<ET::GameVersionConfig> gameVersionConfig;
};

}  // namespace ET
