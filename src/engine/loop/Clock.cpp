#include "engine/loop/Clock.h"

#include <chrono>

namespace Engine {

namespace {
std::shared_ptr<Clock>& CurrentSlot() {
    static std::shared_ptr<Clock> current = std::make_shared<RealClock>();
    return current;
}
}  // namespace

Clock& Clock::Current() {
    return *CurrentSlot();
}

std::shared_ptr<Clock> Clock::SetCurrent(std::shared_ptr<Clock> clock) {
    if (!clock) clock = std::make_shared<RealClock>();
    auto previous = std::move(CurrentSlot());
    CurrentSlot() = std::move(clock);
    return previous;
}

int64_t RealClock::NowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

ScopedManualClock::ScopedManualClock(int64_t startMs)
    : clock(std::make_shared<ManualClock>(startMs)), previous(Clock::SetCurrent(clock)) {}

ScopedManualClock::~ScopedManualClock() {
    Clock::SetCurrent(std::move(previous));
}

}  // namespace Engine
