#include "runtime/services/TimeInfo.h"

#include <memory>
#include <vector>

#include "engine/loop/Clock.h"

namespace ET {

namespace {

struct InstanceSlot {
    std::unique_ptr<TimeInfo> current;
    // Disposed instances, kept so that references taken before `Dispose` stay valid.
    std::vector<std::unique_ptr<TimeInfo>> retired;
};

// Lives for the process, past static destruction, so that a clock read inline never dangles.
InstanceSlot& Slot() {
    static auto* slot = new InstanceSlot();
    return *slot;
}

}  // namespace

TimeInfo* TimeInfo::current = nullptr;

TimeInfo& TimeInfo::MakeInstance() {
    auto& slot = Slot();
    if (!slot.current) slot.current = std::make_unique<TimeInfo>();
    current = slot.current.get();
    return *current;
}

TimeInfo::TimeInfo() : FrameTime(ClientNow()) {}

// With 8 hours the base becomes 1970-01-01 08:00, so `ToDateTime(0)` reads 08:00 and `Transition`
// of that instant gives 0 again.
void TimeInfo::TimeZone(int32_t hours) {
    timeZone = hours;
    dt = dt1970 + std::chrono::hours(hours);
}

void TimeInfo::Update() {
    FrameTime = ClientNow();
}

int64_t TimeInfo::ClientNow() const {
    return Engine::Clock::Current().NowMs();
}

int64_t TimeInfo::ServerNow() const {
    return ClientNow() + serverMinusClientTime;
}

int64_t TimeInfo::ClientFrameTime() const {
    return FrameTime;
}

int64_t TimeInfo::ServerFrameTime() const {
    return FrameTime + serverMinusClientTime;
}

TimeInfo::DateTime TimeInfo::ToDateTime(int64_t milliseconds) const {
    return dt + std::chrono::milliseconds(milliseconds);
}

int64_t TimeInfo::Transition(std::chrono::system_clock::time_point dateTime) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(dateTime - dt).count();
}

void TimeInfo::Dispose() {
    auto& slot = Slot();
    if (slot.current.get() != this) return;
    current = nullptr;
    slot.retired.push_back(std::move(slot.current));
}

}  // namespace ET
