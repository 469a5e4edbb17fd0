/*
 * Forwards analytics events to the host's current activity; without one, the event is dropped and
 * no error is raised.
 */
#include "launcher/NativeHelper.h"

namespace ET {

NativeHelper& NativeHelper::Instance() {
    static NativeHelper instance;
    return instance;
}

void NativeHelper::SdkDataAnalysisCustomEvents(const std::string& name, const std::string& value) const {
    if (auto activity = jo()) activity->CallStatic("SdkDataAnalysisCustomEvents", {name, value});
}

}  // namespace ET
