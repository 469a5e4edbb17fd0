/*
 * Holds one replaceable analytics instance beside the options the next one is built from, and
 * gates events on the SDK switch. Configure only stores options; Instance copies them when it has
 * to make a helper, so an existing helper keeps its old ones. The constructor does the first-run
 * set-up, which a persisted flag keeps from repeating.
 */
#include "launcher/AnalyticsHelper.h"

#include "clientconfig/ServerConfig.h"
#include "engine/device/Device.h"
#include "engine/settings/Settings.h"
#include "runtime/core/Log.h"

namespace ET {

namespace {

struct HelperState {
    Engine::AnalyticsSdkOptions options;
    std::shared_ptr<AnalyticsHelper> instance;
};

HelperState& State() {
    static auto* state = new HelperState();
    return *state;
}

}  // namespace

AnalyticsHelper& AnalyticsHelper::Instance() {
    auto& state = State();
    if (!state.instance) state.instance = std::make_shared<AnalyticsHelper>(state.options);
    return *state.instance;
}

void AnalyticsHelper::Configure(Engine::AnalyticsSdkOptions options) {
    State().options = std::move(options);
}

std::shared_ptr<AnalyticsHelper> AnalyticsHelper::SetInstance(std::shared_ptr<AnalyticsHelper> helper) {
    auto previous = std::move(State().instance);
    State().instance = std::move(helper);
    return previous;
}

AnalyticsHelper::AnalyticsHelper(Engine::AnalyticsSdkOptions options) : sdk(std::move(options)) {
    sdk.EnableAutoTrack();
    Engine::Settings& settings = Engine::Settings::Current();
    // Automatic tracking is already on at this point; later runs skip only the identity and the
    // common properties.
    if (settings.GetInt("FirstSetSuperProperties") == 1) return;
    std::string deviceId = sdk.DeviceId();
    sdk.Identify(deviceId);
    sdk.SetSuperProperties({{"device_id", deviceId},
                            {"platform", "Linux"},
                            {"system_language", Engine::Device::SystemLocale()},
                            {"client", "tessel"}});
    // Stored after the SDK calls, so a run that ends before this point repeats the set-up next
    // time.
    settings.SetInt("FirstSetSuperProperties", 1);
    if (!settings.Save())
        Log::Warning("analytics: cannot save FirstSetSuperProperties: " + settings.LastError());
}

void AnalyticsHelper::TrackEvent(std::string_view name, const nlohmann::json& properties) {
    if (!ServerConfig::BeUseSDK || name.empty()) return;
    sdk.Track(name, properties);
}

}  // namespace ET
