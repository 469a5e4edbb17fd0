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
    // Once and repeated timers: the handler's argument. Waits: the task to complete.
    ObjectRef Object;
    // Once timer: its due instant; repeated timer: its interval (0: every frame); wait: its length.
    int64_t Time = 0;
    // The timer type number, index of the handler (waits: 0).
    int32_t Type = 0;

private:
    friend class TimerComponent;
    friend class TimerActionDestroySystem;

    // A wait's registration with its cancellation token, taken back however the wait ends: when it
    // runs, when it is cancelled, and when the timer goes unrun.
    void Unregister() {
        if (!cancellationToken) return;
        Ref<ETCancellationToken> token = std::move(cancellationToken);
        token->Remove(cancelAction);
        cancelAction = Action();
    }

    Ref<ETCancellationToken> cancellationToken;
    Action cancelAction;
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
// never completes; its waiting coroutines are abandoned, which frees them without resuming them.
class TimerActionDestroySystem final : public DestroySystem<TimerAction> {
public:
    void Destroy(TimerAction* self) override {
        self->Unregister();
        if (self->TimerClass == ET::TimerClass::OnceWaitTimer && self->Object) {
            ObjectRef task = std::move(self->Object);
            ETTask<bool>::FromObject(task.get()).Abandon();
        }
        self->TimerClass = TimerClass::None;
        self->Time = 0;
        self->Type = 0;
        self->Object = nullptr;
    }
};

}  // namespace ET
