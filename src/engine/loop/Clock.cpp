/*
 * Keeps the process-wide current clock in one slot, created on first use and never left null by
 * SetCurrent. Each manual scope remembers the clock it displaced, so live scopes form a chain that
 * a scope's destructor mends before it restores anything.
 */
#include "engine/loop/Clock.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace Engine {

namespace {

std::shared_ptr<Clock>& CurrentSlot() {
    static std::shared_ptr<Clock> current = std::make_shared<RealClock>();
    return current;
}

// The live scopes, oldest first.
std::vector<ScopedManualClock*>& Scopes() {
    static std::vector<ScopedManualClock*> scopes;
    return scopes;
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

int64_t RealClock::MonotonicMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

ScopedManualClock::ScopedManualClock(int64_t startMs)
    : clock(std::make_shared<ManualClock>(startMs)), previous(Clock::SetCurrent(clock)) {
    Scopes().push_back(this);
}

ScopedManualClock::~ScopedManualClock() {
    auto& scopes = Scopes();
    std::erase(scopes, this);
    // If A then B are live and A ends first, B inherits the clock A replaced, so B's end does not
    // bring back A's clock.
    for (ScopedManualClock* scope : scopes) {
        if (scope->previous == clock) scope->previous = previous;
    }
    // Skipped when a newer clock is installed; that one stays current.
    if (&Clock::Current() == clock.get()) Clock::SetCurrent(std::move(previous));
}

}  // namespace Engine
