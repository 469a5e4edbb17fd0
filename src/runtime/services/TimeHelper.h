#pragma once
// Static shortcuts to the process clock (`TimeInfo::Instance()`) and the millisecond constants game
// code computes with. Main thread only.

#include <chrono>
#include <cstdint>

namespace ET {

class TimeHelper {
public:
    static constexpr int64_t OneDay = 86400000;
    static constexpr int64_t Hour = 3600000;
    static constexpr int64_t Minute = 60000;

    TimeHelper() = delete;

    [[nodiscard]] static int64_t ClientNow();
    // `ClientNow()` in whole seconds, truncated toward zero.
    [[nodiscard]] static int64_t ClientNowSeconds();
    // The device's local date and time now, in the device's time zone (the TZ setting).
    [[nodiscard]] static std::chrono::local_time<std::chrono::milliseconds> DateTimeNow();
    [[nodiscard]] static int64_t ServerNow();
    [[nodiscard]] static int64_t ClientFrameTime();
    [[nodiscard]] static int64_t ServerFrameTime();
};

}  // namespace ET
