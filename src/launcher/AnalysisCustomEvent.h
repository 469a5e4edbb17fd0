#pragma once
// One boot analytics event: its name (also its once-per-device settings key), its token for the
// host's native SDK, and its name in the analytics SDK (empty when it has none).

#include <string>
#include <string_view>

namespace ET {

struct AnalysisCustomEvent {
    std::string_view name;
    // Set from configuration (SdkDataAnalysisCustomEvent::LoadTokens); empty until then.
    std::string value;
    std::string_view TA_EventName;
};

}  // namespace ET
