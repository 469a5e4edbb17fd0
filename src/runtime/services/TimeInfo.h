#pragma once
// The client's clock: client time read from the engine clock, server time as client time plus the
// offset the game code learns from the server, and `FrameTime`, the client time taken once per frame
// so that everything in one frame sees the same instant. All times are milliseconds since
// 1970-01-01 00:00:00 UTC. `Instance()` is created on first use; `Dispose()` retires it so that the
// next `Instance()` makes a fresh one. Retired instances stay alive until the process exits, because
// callers may still hold a reference. Main thread only.

#include <chrono>
#include <cstdint>

#include "runtime/core/Interfaces.h"

namespace ET {

class TimeInfo final : public IDisposable {
public:
    // A calendar instant at millisecond precision. Instants made by `ToDateTime` are shifted by
    // `TimeZone()` hours, so their calendar fields read as the wall time of that zone.
    using DateTime = std::chrono::sys_time<std::chrono::milliseconds>;

    // The process's clock, created on first use (again after `Dispose`).
    static TimeInfo& Instance() {
        if (current) [[likely]]
            return *current;
        return MakeInstance();
    }

    // A clock of one's own, independent of `Instance()`; its `FrameTime` is taken now.
    TimeInfo();

    [[nodiscard]] int32_t TimeZone() const { return timeZone; }
    // Sets the zone in hours and moves the base of `ToDateTime` and `Transition` with it.
    void TimeZone(int32_t hours);

    // The offset added to client time to give server time.
    void ServerMinusClientTime(int64_t milliseconds) { serverMinusClientTime = milliseconds; }

    // The client time of the current frame: taken at construction and by every `Update`.
    int64_t FrameTime = 0;

    void Update();

    [[nodiscard]] int64_t ClientNow() const;
    [[nodiscard]] int64_t ServerNow() const;
    [[nodiscard]] int64_t ClientFrameTime() const;
    [[nodiscard]] int64_t ServerFrameTime() const;

    // The instant `milliseconds` after 1970 shifted by the time zone.
    [[nodiscard]] DateTime ToDateTime(int64_t milliseconds) const;
    // The milliseconds from 1970 shifted by the time zone to `dateTime`, truncated toward zero.
    [[nodiscard]] int64_t Transition(std::chrono::system_clock::time_point dateTime) const;

    // Retires the process's clock if this is it; a later `Instance()` makes a new one.
    void Dispose() override;

private:
    // The process's clock, null until the first Instance() and after Dispose; read inline because
    // every identifier the runtime makes reads the frame time.
    static TimeInfo* current;
    [[gnu::noinline]] static TimeInfo& MakeInstance();

    friend struct TimeInfoAccess;  // lets tests read the write-only offset

    [[nodiscard]] int64_t ServerMinusClientTime() const { return serverMinusClientTime; }

    int32_t timeZone = 0;
    static constexpr DateTime dt1970{};
    DateTime dt = dt1970;
    int64_t serverMinusClientTime = 0;
};

}  // namespace ET
