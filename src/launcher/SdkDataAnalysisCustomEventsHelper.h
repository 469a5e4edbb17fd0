#pragma once
// The send operations of the boot analytics events. Every event goes to the host's native SDK (its
// name and token, through NativeHelper) and, where it has an analytics name, to the analytics SDK
// (AnalyticsHelper). Both receivers are reached only while ServerConfig::BeUseSDK holds; the log
// line and the once-per-device marker do not depend on it. Nothing reports a failure to the caller.
// Main thread only.

#include <cstdint>

#include "launcher/AnalysisCustomEvent.h"

namespace ET {

class SdkDataAnalysisCustomEventsHelper {
public:
    SdkDataAnalysisCustomEventsHelper() = delete;

    // Log line and native bridge, every time.
    static void Send(const AnalysisCustomEvent& event);
    // Native bridge and analytics SDK, at most once per device and event: the integer setting under
    // the event's name becomes 1 (and is saved at once) the first time. An event with an empty name
    // has no marker to keep and is not sent.
    static void SendByUniqueDevices(const AnalysisCustomEvent& event);
    // "Login_list_wrong" with "list_wrong_code" to the analytics SDK, then the event of the code to
    // the native bridge; every failure is sent.
    static void SendLoadServerVersionFileErrorCode(int64_t code);
    // The same with "Login_info_wrong", "info_wrong_code" and the LoadServerVersionLog family.
    static void SendLoadServerVersionLogErrorCode(int64_t code);
};

}  // namespace ET
