#pragma once
// The time source of the whole client: real UTC milliseconds in production, a manual clock in
// tests that only moves when told. Main thread only; the current clock is a process-wide setting.

#include <cstdint>
#include <memory>

namespace Engine {

class Clock {
public:
    virtual ~Clock() = default;

    // Milliseconds since 1970-01-01 00:00:00 UTC.
    [[nodiscard]] virtual int64_t NowMs() const = 0;

    // The clock everything reads. Defaults to the real clock.
    static Clock& Current();
    // Installs `clock` as the current clock (null restores the real clock) and returns the previous one.
    static std::shared_ptr<Clock> SetCurrent(std::shared_ptr<Clock> clock);
};

// Real UTC time from the system clock.
class RealClock final : public Clock {
public:
    [[nodiscard]] int64_t NowMs() const override;
};

// A clock that stands still until Set or Advance moves it; what tests use instead of sleeping.
class ManualClock final : public Clock {
public:
    explicit ManualClock(int64_t startMs = 0) : nowMs(startMs) {}

    [[nodiscard]] int64_t NowMs() const override { return nowMs; }
    void Set(int64_t ms) { nowMs = ms; }
    void Advance(int64_t ms) { nowMs += ms; }

private:
    int64_t nowMs;
};

// Installs a manual clock for the lifetime of the scope and restores the previous clock after.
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
