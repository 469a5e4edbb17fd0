#pragma once
// Makes the runtime's 64-bit identifiers: entity ids (`IdStruct` layout), instance ids
// (`InstanceIdStruct`) and unit ids (`UnitIdStruct`). Each packs the second of
// `TimeInfo::Instance().FrameTime`, the process number of `Options::Instance()` and a counter within
// that second. When a second's counters run out, the generator logs an error and borrows the next
// second; later calls keep counting in the borrowed second until the clock catches up.
// `Instance()` is created on first use and lives for the process; `Dispose()` only zeroes the epochs
// and the entity-id counter, so ids made afterwards count their seconds from 1970.
// Main thread only: the counters are plain fields.

#include <cstdint>

#include "runtime/core/Interfaces.h"
#include "runtime/ids/IdStruct.h"
#include "runtime/services/Options.h"
#include "runtime/services/TimeInfo.h"

namespace ET {

class IdGenerater final : public IDisposable {
public:
    static constexpr int64_t Mask18bit = 0x03FFFF;
    static constexpr int32_t MaxZone = 1024;

    // The process's generator, created on first use.
    static IdGenerater& Instance() {
        if (instance) [[likely]]
            return *instance;
        return Make();
    }

    // A generator of one's own, counting independently of `Instance()` (two generators of one
    // process can make equal ids; tests use this to start from known counters).
    IdGenerater();

    void Dispose() override;

    // Both are made for every entity the runtime creates, so they are inline (the instance id always:
    // the entity's own add operations are too large for the compiler to inline it by itself); running
    // out of a second's counters is logged out of line.
    [[nodiscard, gnu::always_inline]] int64_t GenerateInstanceId() {
        const uint32_t t = TimeSinceThisYear();
        if (Count(t, lastInstanceIdTime, instanceIdValue, Mask18bit)) [[unlikely]]
            LogOverflow("instanceid count per sec overflow: {0} {1}", t, lastInstanceIdTime);
        return InstanceIdStruct(lastInstanceIdTime & 0x0FFFFFFF, Options::Instance().Process, instanceIdValue)
            .ToLong();
    }
    [[nodiscard]] int64_t GenerateId() {
        const uint32_t t = TimeSince2020();
        if (Count(t, lastIdTime, value, 0xFFFF)) [[unlikely]]
            LogOverflow("id count per sec overflow: {0} {1}", t, lastIdTime);
        return IdStruct(lastIdTime & 0x3FFFFFFF, Options::Instance().Process, value).ToLong();
    }
    // Fails with ArgumentOutOfRangeException "zone > MaxZone: {0}" unless 0 <= zone < MaxZone.
    [[nodiscard]] int64_t GenerateUnitId(int32_t zone);

private:
    friend struct IdGeneraterTestAccess;  // lets tests read and preset the counters

    static IdGenerater* instance;
    [[gnu::noinline]] static IdGenerater& Make();

    [[nodiscard]] uint32_t TimeSince2020() const {
        return static_cast<uint32_t>((TimeInfo::Instance().FrameTime - epoch2020) / 1000);
    }
    [[nodiscard]] uint32_t TimeSinceThisYear() const {
        return static_cast<uint32_t>((TimeInfo::Instance().FrameTime - epochThisYear) / 1000);
    }

    // Counts one more id in the current second `t`. Returns true when the counter reached `limit`:
    // the second is used up, so the id goes to the next second with counter 0. `Counter` has the
    // field's own width, so the increment wraps as that field does.
    template <class Counter>
    static bool Count(uint32_t t, uint32_t& lastTime, Counter& counter, uint64_t limit) {
        if (t > lastTime) {
            lastTime = t;
            counter = 0;
            return false;
        }
        ++counter;
        if (counter < limit) return false;
        counter = 0;
        ++lastTime;
        return true;
    }
    [[gnu::cold, gnu::noinline]] static void LogOverflow(const char* format, uint32_t t, uint32_t lastTime);

    // Milliseconds since 1970 of the two epochs; zeroed by Dispose.
    int64_t epoch2020;
    // Entity ids: counter within the second `lastIdTime` (seconds since epoch2020).
    uint16_t value = 0;
    uint32_t lastIdTime = 0;
    int64_t epochThisYear;
    // Instance ids: counter within the second `lastInstanceIdTime` (seconds since epochThisYear).
    uint32_t instanceIdValue = 0;
    uint32_t lastInstanceIdTime = 0;
    // Unit ids: counter within the second `lastUnitIdTime` (seconds since epoch2020).
    uint16_t unitIdValue = 0;
    uint32_t lastUnitIdTime = 0;
};

}  // namespace ET
