#pragma once
// The content subsystem's timed progress log: every line carries the elapsed time of one shared
// stopwatch, and goes to the callback the launcher installs (LogAction) or, without one, to the
// engine log at information level. BeNeedDebug switches all of it off.
//
// The stopwatch reads Engine::Clock::Current(), so tests move it with a manual clock. It is created
// stopped; StartStopwatch resumes it, RestartStopwatch sets it to 0 and starts it, StopStopwatch
// pauses it. Static state; main thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Lark {

class LarkRuntimeDialogHelper {
public:
    LarkRuntimeDialogHelper() = delete;

    static inline bool BeNeedDebug = true;
    static inline std::function<void(const std::string&)> LogAction;

    // Writes "计时器:{message} \n当前时间{elapsed}ms " unless BeNeedDebug is false.
    static void DebugStopWatchInfo(std::string_view message);

    static void StartStopwatch();
    static void RestartStopwatch();
    static void StopStopwatch();
    // Whole milliseconds the stopwatch has run.
    [[nodiscard]] static int64_t ElapsedMilliseconds();
};

}  // namespace Lark
