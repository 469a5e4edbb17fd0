#pragma once
// One pending timer: a child entity of the timer component, always taken from the entity pool. Its
// Id is the timer id, so cancelling a timer disposes it.

#include <cstdint>

#include "runtime/entity/Entity.h"
#include "runtime/event/ISystemType.h"
#include "runtime/task/ETCancellationToken.h"
#include "runtime/task/ETTask.h"

namespace ET {

enum class TimerClass : int32_t { None = 0, OnceTimer = 1, OnceWaitTimer = 2, RepeatedTimer = 3 };

class TimerAction final : public Entity,
                          public IAwake<>,
                          public IAwake<ET::TimerClass, int64_t, int32_t, ObjectRef>,
                          public IDestroy {
public:
    ET::TimerClass TimerClass = ET::TimerClass::None;
    // The timer type number, index of the handler (waits: 0).
    int32_t Type = 0;
    // Once and repeated timers: the handler's argument. Waits: the task to complete.
    ObjectRef Object;
    // Once timer: its due instant; repeated timer: its interval (0: every frame); wait: its length.
    int64_t Time = 0;

private:
    friend class TimerComponent;
    friend class TimerActionDestroySystem;

    // The token a wait's cancel action is registered with, until the wait ends.
    Ref<ETCancellationToken> cancellationToken;
    // The order of the timer's latest entry in its component's schedule; 0 once disposed. Only the
    // entry with that order runs the timer.
    uint64_t dueOrder = 0;
};

class TimerActionAwakeSystem final
    : public AwakeSystem<TimerAction, TimerClass, int64_t, int32_t, ObjectRef> {
public:
    void Awake(TimerAction* self, TimerClass timerClass, int64_t time, int32_t type,
               ObjectRef object) override {
        self->TimerClass = timerClass;
        self->Time = time;
        self->Type = type;
        self->Object = std::move(object);
    }
};

// A wait whose timer goes without running (its component was disposed, or its timer removed by id)
// never completes: its cancel action leaves the token, and its waiting coroutines are abandoned,
// which frees them without resuming them.
class TimerActionDestroySystem final : public DestroySystem<TimerAction> {
public:
    void Destroy(TimerAction* self) override;
};

}  // namespace ET
