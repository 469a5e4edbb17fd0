/*
 * Sends boot events along two routes: the native bridge takes a name and a token, the analytics
 * SDK an event name with optional properties. The once-per-device path tests a settings marker,
 * uses the plain send, then tracks the event and stores the marker. The failure-code paths keep no
 * marker.
 */
#include "launcher/SdkDataAnalysisCustomEventsHelper.h"

#include <string>

#include "clientconfig/ServerConfig.h"
#include "engine/settings/Settings.h"
#include "launcher/AnalyticsHelper.h"
#include "launcher/NativeHelper.h"
#include "launcher/SdkDataAnalysisCustomEvent.h"
#include "runtime/core/Log.h"

namespace ET {

void SdkDataAnalysisCustomEventsHelper::Send(const AnalysisCustomEvent& event) {
    std::string name(event.name);
    Log::Info(std::string_view("埋点事件：" + name + ",值：" + event.value));
    if (ServerConfig::BeUseSDK && NativeHelper::Instance().jo())
        NativeHelper::Instance().SdkDataAnalysisCustomEvents(name, event.value);
}

void SdkDataAnalysisCustomEventsHelper::SendByUniqueDevices(const AnalysisCustomEvent& event) {
    if (event.name.empty()) {
        Log::Warning(
            std::string_view("埋点事件：an event without a name has no once-per-device marker; not sent"));
        return;
    }
    Engine::Settings& settings = Engine::Settings::Current();
    // Any stored value but 1, including the default 0 of a key never written, lets the event go
    // out.
    if (settings.GetInt(event.name, 0) == 1) return;
    Send(event);
    if (!event.TA_EventName.empty()) AnalyticsHelper::Instance().TrackEvent(event.TA_EventName);
    // The marker is set in memory before the save, so a failed save still stops repeats in this
    // run.
    settings.SetInt(event.name, 1);
    if (!settings.Save())
        Log::Warning(std::string_view("埋点事件：cannot save the marker " + std::string(event.name) + ": " +
                                      settings.LastError()));
}

void SdkDataAnalysisCustomEventsHelper::SendLoadServerVersionFileErrorCode(int64_t code) {
    // The analytics SDK gets the raw number, the bridge an event chosen from it: 404 gives
    // LoadServerVersionFileError404, while 418 has no event of its own and gives
    // LoadServerVersionFileErrorOther.
    AnalyticsHelper::Instance().TrackEvent("Login_list_wrong", {{"list_wrong_code", code}});
    Send(SdkDataAnalysisCustomEvent::ForLoadServerVersionFileErrorCode(code));
}

void SdkDataAnalysisCustomEventsHelper::SendLoadServerVersionLogErrorCode(int64_t code) {
    AnalyticsHelper::Instance().TrackEvent("Login_info_wrong", {{"info_wrong_code", code}});
    Send(SdkDataAnalysisCustomEvent::ForLoadServerVersionLogErrorCode(code));
}

}  // namespace ET
