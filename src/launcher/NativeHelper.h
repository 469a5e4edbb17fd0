#pragma once
// The bridge to the host application's native side. `jo()` is the host's current activity (null while
// the host has installed none); calls made without one are lost. Main thread only.

#include <memory>
#include <string>

#include "engine/device/HostActivity.h"

namespace ET {

class NativeHelper {
public:
    static NativeHelper& Instance();

    [[nodiscard]] std::shared_ptr<Engine::HostActivity> jo() const { return Engine::HostActivity::Current(); }

    // Calls the activity's static method "SdkDataAnalysisCustomEvents" with the two texts.
    void SdkDataAnalysisCustomEvents(const std::string& name, const std::string& value) const;
};

}  // namespace ET
