/*
 * Forwards clock queries to the current `TimeInfo`, except `DateTimeNow`, which reads the engine
 * clock itself and applies the device's zone.
 */
#include "runtime/services/TimeHelper.h"

#include <ctime>

#include "engine/loop/Clock.h"
#include "runtime/services/TimeInfo.h"

namespace ET {

int64_t TimeHelper::ClientNow() {
    return TimeInfo::Instance().ClientNow();
}

int64_t TimeHelper::ClientNowSeconds() {
    return ClientNow() / 1000;
}

std::chrono::local_time<std::chrono::milliseconds> TimeHelper::DateTimeNow() {
    using namespace std::chrono;
    const sys_time<milliseconds> now{milliseconds(Engine::Clock::Current().NowMs())};
    // Rounding down, not toward zero, keeps times before 1970 in the right second.
    const std::time_t whole = system_clock::to_time_t(floor<seconds>(now));
    std::tm local{};
    localtime_r(&whole, &local);
    // The offset is added to the unrounded time, which keeps the milliseconds; at UTC+2 it is 7200
    // seconds.
    return local_time<milliseconds>{now.time_since_epoch() + seconds(local.tm_gmtoff)};
}

int64_t TimeHelper::ServerNow() {
    return TimeInfo::Instance().ServerNow();
}

int64_t TimeHelper::ClientFrameTime() {
    return TimeInfo::Instance().ClientFrameTime();
}

int64_t TimeHelper::ServerFrameTime() {
    return TimeInfo::Instance().ServerFrameTime();
}

}  // namespace ET
