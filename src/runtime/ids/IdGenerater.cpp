#include "runtime/ids/IdGenerater.h"

#include <chrono>
#include <ctime>

#include "engine/loop/Clock.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"
#include "runtime/ids/IdStruct.h"
#include "runtime/services/Options.h"
#include "runtime/services/TimeInfo.h"

namespace ET {

namespace {

// Milliseconds from 1970-01-01 to 1 January of `year`, both at 00:00:00 UTC.
int64_t NewYearMs(int year) {
    using namespace std::chrono;
    const sys_days day{std::chrono::year(year) / January / 1};
    return duration_cast<milliseconds>(day.time_since_epoch()).count();
}

// The year of the device's local current date.
int LocalYearNow() {
    const int64_t nowMs = Engine::Clock::Current().NowMs();
    std::time_t seconds = static_cast<std::time_t>(nowMs / 1000 - (nowMs % 1000 < 0 ? 1 : 0));
    std::tm local{};
    localtime_r(&seconds, &local);
    return local.tm_year + 1900;
}

}  // namespace

IdGenerater* IdGenerater::instance = nullptr;

// Made on first use and kept for the process, past static destruction.
IdGenerater& IdGenerater::Make() {
    if (!instance) instance = new IdGenerater();
    return *instance;
}

// The last times start at the current second, never 0, so the first id of each kind made in this
// second has counter 1.
IdGenerater::IdGenerater() : epoch2020(NewYearMs(2020)), epochThisYear(NewYearMs(LocalYearNow())) {
    lastInstanceIdTime = TimeSinceThisYear();
    if (lastInstanceIdTime == 0) {
        Log::Warning("lastInstanceIdTime less than 0: {0}", lastInstanceIdTime);
        lastInstanceIdTime = 1;
    }
    lastIdTime = TimeSince2020();
    if (lastIdTime == 0) {
        Log::Warning("lastIdTime less than 0: {0}", lastIdTime);
        lastIdTime = 1;
    }
    lastUnitIdTime = TimeSince2020();
    if (lastUnitIdTime == 0) {
        Log::Warning("lastUnitIdTime less than 0: {0}", lastUnitIdTime);
        lastUnitIdTime = 1;
    }
}

void IdGenerater::Dispose() {
    epoch2020 = 0;
    epochThisYear = 0;
    value = 0;
}

void IdGenerater::LogOverflow(const char* format, uint32_t t, uint32_t lastTime) {
    Log::Error(std::string_view(fmt::format(fmt::runtime(format), t, lastTime)));
}

int64_t IdGenerater::GenerateUnitId(int32_t zone) {
    if (zone < 0 || zone >= MaxZone)
        throw ArgumentOutOfRangeException(fmt::format("zone > MaxZone: {0}", zone));
    const uint32_t t = TimeSince2020();
    if (Count(t, lastUnitIdTime, unitIdValue, 0xFFFF))
        Log::Error("unitid count per sec overflow: {0} {1}", t, lastUnitIdTime);
    return UnitIdStruct(zone, Options::Instance().Process, lastUnitIdTime, unitIdValue).ToLong();
}

}  // namespace ET
