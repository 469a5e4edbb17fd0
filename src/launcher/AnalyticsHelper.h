#pragma once
// The client's wrapper of the analytics SDK (engine/device/AnalyticsSdk.h), a single instance made
// on first use. Making it starts the SDK with its options and switches on automatic tracking; on the
// first run on a device (the persisted integer "FirstSetSuperProperties" is not 1) the device id
// becomes the distinct id, the common properties are registered and "FirstSetSuperProperties" = 1
// is stored and saved.
//
// Every boot event obeys the SDK switch `ServerConfig::BeUseSDK`, which the launcher sets at
// start-up. Main thread only.

#include <nlohmann/json.hpp>

#include <memory>
#include <string_view>

#include "engine/device/AnalyticsSdk.h"

namespace ET {

class AnalyticsHelper {
public:
    // The instance, made on first use with the options of Configure (defaults: see AnalyticsSdkOptions).
    static AnalyticsHelper& Instance();
    // The options the instance is made with; only before its first use, or followed by SetInstance.
    static void Configure(Engine::AnalyticsSdkOptions options);
    // Installs `helper` (null: a new one on next use) and returns the previous one.
    static std::shared_ptr<AnalyticsHelper> SetInstance(std::shared_ptr<AnalyticsHelper> helper);

    explicit AnalyticsHelper(Engine::AnalyticsSdkOptions options);

    // Records the event in the SDK; nothing happens when ServerConfig::BeUseSDK is false or `name` is
    // empty.
    // `properties` is a JSON object, or null for none.
    void TrackEvent(std::string_view name, const nlohmann::json& properties = nullptr);
    // Switches the SDK's own log.
    void EnableLog(bool enabled) { sdk.EnableLog(enabled); }

    [[nodiscard]] Engine::AnalyticsSdk& Sdk() { return sdk; }

private:
    Engine::AnalyticsSdk sdk;
};

}  // namespace ET
