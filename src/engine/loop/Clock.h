#pragma once
// The time sources of the whole client: real UTC milliseconds and a monotonic count in production, a
// manual clock in tests that only moves when told. Main thread only; the current clock is a
// process-wide setting.
//
// Two readings: NowMs() is the wall clock, the UTC time the runtime reports and stamps; a clock
// change moves it. MonotonicMs() only ever moves forward with elapsed time, and is what pacing and
// fixed steps count.

#include <cstdint>
#include <memory>

namespace Engine {

class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since 1970-01-01 00:00:00 UTC.
    [[nodiscard]] virtual int64_t NowMs() const = 0;
    // Milliseconds since an arbitrary start, never going back. A clock that has no monotonic source
    // of its own answers with NowMs().
    [[nodiscard]] virtual int64_t MonotonicMs() const { return NowMs(); }

    // The clock everything reads. Defaults to the real clock.
    static Clock& Current();
    // Installs `clock` as the current clock (null restores the real clock) and returns the previous one.
    static std::shared_ptr<Clock> SetCurrent(std::shared_ptr<Clock> clock);
};

// Real UTC time from the system clock; monotonic time from the steady clock.
class RealClock final : public Clock {
public:
    [[nodiscard]] int64_t NowMs() const override;
    [[nodiscard]] int64_t MonotonicMs() const override;
};

// A clock that stands still until told; what tests use instead of sleeping. Advance is time passing
// (both readings move by `ms`; a negative `ms` only moves the wall clock back, as a clock change
// would). Set is a clock change: the wall clock jumps, monotonic time stays.
class ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t startMs = 0) : nowMs(startMs), monotonicMs(startMs) {}

    [[nodiscard]] int64_t NowMs() const override { return nowMs; }
    [[nodiscard]] int64_t MonotonicMs() const override { return monotonicMs; }
    void Set(int64_t ms) { nowMs = ms; }
    void Advance(int64_t ms) {
        nowMs += ms;
        if (ms > 0) monotonicMs += ms;
    }

private:
    int64_t nowMs;
    int64_t monotonicMs;
};

// Installs a manual clock for the lifetime of the scope. When it ends, the clock it replaced comes
// back if this one is still current; scopes may end in any order (a scope resting on one that ended
// rests on what that one replaced).
class ScopedManualClock {
public:
    explicit ScopedManualClock(int64_t startMs = 0);
    ~ScopedManualClock();
    ScopedManualClock(const ScopedManualClock&) = delete;
    ScopedManualClock& operator=(const ScopedManualClock&) = delete;

    ManualClock& operator*() const { return *clock; }
    ManualClock* operator->() const { return clock.get(); }

private:
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<Clock> previous;
};

}  // namespace Engine
