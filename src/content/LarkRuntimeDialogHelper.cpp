#include "content/LarkRuntimeDialogHelper.h"

#include <fmt/format.h>

#include "engine/log/Debug.h"
#include "engine/loop/Clock.h"

namespace Lark {

namespace {

struct Stopwatch {
    int64_t accumulatedMs = 0;
    int64_t startedAtMs = 0;
    bool running = false;
};

Stopwatch& TheStopwatch() {
    static Stopwatch stopwatch;
    return stopwatch;
}

int64_t Now() {
    return Engine::Clock::Current().NowMs();
}

}  // namespace

void LarkRuntimeDialogHelper::DebugStopWatchInfo(std::string_view message) {
    if (!BeNeedDebug) return;
    std::string line = fmt::format("计时器:{0} \n当前时间{1}ms ", message, ElapsedMilliseconds());
    // A line written from inside the callback goes to the engine log rather than round again, and
    // the callback runs from a copy, so it may replace or clear LogAction while it runs.
    static bool inAction = false;
    if (!LogAction || inAction) {
        Engine::Debug::Log(line);
        return;
    }
    auto action = LogAction;
    inAction = true;
    try {
        action(line);
    } catch (...) {
        inAction = false;
        throw;
    }
    inAction = false;
}

void LarkRuntimeDialogHelper::StartStopwatch() {
    auto& s = TheStopwatch();
    if (s.running) return;
    s.startedAtMs = Now();
    s.running = true;
}

void LarkRuntimeDialogHelper::RestartStopwatch() {
    auto& s = TheStopwatch();
    s.accumulatedMs = 0;
    s.startedAtMs = Now();
    s.running = true;
}

void LarkRuntimeDialogHelper::StopStopwatch() {
    auto& s = TheStopwatch();
    if (!s.running) return;
    s.accumulatedMs += Now() - s.startedAtMs;
    s.running = false;
}

int64_t LarkRuntimeDialogHelper::ElapsedMilliseconds() {
    const auto& s = TheStopwatch();
    return s.accumulatedMs + (s.running ? Now() - s.startedAtMs : 0);
}

}  // namespace Lark
