#pragma once
// The scheduler of the runtime, in milliseconds of server time. Three kinds of timers:
//   - once timers call a handler once at an instant;
//   - repeated timers call a handler every interval, or every frame for an interval of 0;
//   - waits are tasks that complete with true when their time has passed, or with false when their
//     cancellation token is cancelled (inside the token's Cancel).
// Every pending timer is a child TimerAction of the component, so a timer id is that entity's Id and
// removing a timer disposes it. The schedule holds references to the timer actions, not their ids:
// the entries of removed timers stay until they come up and are then skipped, and the timer actions
// they hold are released then (or when the component goes). Handlers are the classes carrying
// TimerAttribute, found through the event system. The event system's update pass drives the
// component once per frame; a handler that disposes the component ends that update. Main thread only.

#include <cstdint>
#include <vector>

#include "runtime/core/RingQueue.h"
#include "runtime/entity/Entity.h"
#include "runtime/event/ISystemType.h"
#include "runtime/task/ETCancellationToken.h"
#include "runtime/task/ETTask.h"
#include "runtime/timer/ITimer.h"
#include "runtime/timer/TimerAction.h"

namespace ET {

// One entry of the due-time heap. `order` counts the entries ever added, so timers of one due time
// come out in the order they were added. The entry owns one count of its timer action, which keeps
// it readable until the entry comes up, however it went meanwhile. The count is held by hand, not by
// a Ref, so that the entries are plain values: the heap and the sort move them as bytes.
struct DueTimer {
    int64_t time;
    uint64_t order;
    TimerAction* timer;
};

// A timer taken off the heap, or waiting in the frame-timer queue, with the order it was queued
// under. It owns one count of its timer action, as a heap entry does.
struct QueuedTimer {
    TimerAction* timer;
    uint64_t order;
};

class TimerComponent final : public Entity, public IAwake<>, public IUpdate, public ILoad, public IDestroy {
public:
    static constexpr int32_t TimeTypeMax = 10000;

    // The current component: set by its awake system, cleared by its destroy system.
    static TimerComponent* Instance;

    // Due timers as a min-heap on (time, order): the earliest first, equal times in the order they
    // were added. Its storage is kept, so scheduling allocates nothing once it has reached its
    // working size.
    using TimeIdMap = std::vector<DueTimer>;

    ~TimerComponent() override;

    // A once timer calling the handler of `type` with `args` at `tillTime`; returns the timer id.
    int64_t NewOnceTimer(int64_t tillTime, int32_t type, ObjectRef args = nullptr);
    // A repeated timer; intervals below 100 ms are refused (0 is returned).
    int64_t NewRepeatedTimer(int64_t time, int32_t type, ObjectRef args = nullptr);
    // A repeated timer that runs once per update, while any timed timer is pending.
    int64_t NewFrameTimer(int32_t type, ObjectRef args = nullptr);

    ETTask<bool> WaitAsync(int64_t time, Ref<ETCancellationToken> cancellationToken = nullptr);
    ETTask<bool> WaitTillAsync(int64_t tillTime, Ref<ETCancellationToken> cancellationToken = nullptr);
    ETTask<bool> WaitFrameAsync(Ref<ETCancellationToken> cancellationToken = nullptr);

    // Removes a pending timer; sets `id` to 0 in every case. True when a timer action was disposed.
    bool Remove(int64_t& id);

    [[nodiscard]] const TimeIdMap& TimeId() const { return timeId; }
    [[nodiscard]] int64_t MinTime() const { return minTime; }
    [[nodiscard]] int64_t TimeNow() const { return timeNow; }
    [[nodiscard]] size_t EveryFrameTimerCount() const { return everyFrameTimer.Count(); }

private:
    friend class TimerComponentAwakeSystem;
    friend class TimerComponentUpdateSystem;
    friend class TimerComponentLoadSystem;
    friend class TimerComponentDestroySystem;

    void Awake();
    void Update();
    void CollectDue();
    void CollectDueInOnePass();
    // The timer a queued entry stands for, or null when that entry has gone stale.
    TimerAction* Live(const QueuedTimer& queued) const;
    void Run(TimerAction* timerAction);
    void RunHandler(TimerAction* timerAction);
    void AddTimer(int64_t tillTime, TimerAction* timer);
    int64_t NewRepeatedTimerInner(int64_t time, int32_t type, ObjectRef args);
    bool RemoveTimer(int64_t id);
    ITimer* Handler(int32_t type) const;
    ETTask<bool> WaitFor(int64_t time, int64_t tillTime, Ref<ETCancellationToken> cancellationToken);
    static void CancelWait(TimerComponent* self, intptr_t timerId, intptr_t instanceId);
    [[nodiscard]] Action CancelAction(int64_t timerId);
    friend class TimerActionDestroySystem;
    // Takes a wait's cancel action back from its token. A timer moved away from its component (by a
    // careless caller) leaves its action in the token, where it finds no timer and does nothing.
    // Inline, so that a wait without a token pays one test.
    static void Unregister(TimerAction* timer) {
        if (timer->cancellationToken) TakeBackCancelAction(timer);
    }
    static void TakeBackCancelAction(TimerAction* timer);
    static ETTask<bool> TakeWait(TimerAction* timerAction);
    // A wait whose time has already come: completed with true.
    static ETTask<bool> Completed();
    void Clear();
    // Drops every scheduled entry with the count it owns.
    void ReleaseScheduled();

    TimeIdMap timeId;
    uint64_t addedTimes = 0;
    RingQueue<QueuedTimer> timeOutTimerIds;
    // Storage the sort of a bulk collect writes into, kept for the next one.
    std::vector<DueTimer> sortScratch;
    RingQueue<QueuedTimer> everyFrameTimer;
    int64_t minTime = 0;
    // Handler by timer type number, and the handler objects the slots point into.
    std::vector<ITimer*> timerActions;
    std::vector<ObjectRef> timerHandlers;
    int64_t timeNow = 0;
    // The instance id the cancel actions of this component's waits carry: its InstanceId while it
    // lives, kept while it is disposed so that its timers can still take their actions back.
    int64_t cancelOwner = 0;
};

class TimerComponentAwakeSystem final : public AwakeSystem<TimerComponent> {
public:
    void Awake(TimerComponent* self) override {
        TimerComponent::Instance = self;
        self->Awake();
    }
};

class TimerComponentUpdateSystem final : public UpdateSystem<TimerComponent> {
public:
    void Update(TimerComponent* self) override { self->Update(); }
};

// After a code reload the handlers are collected again; pending timers keep their type numbers.
class TimerComponentLoadSystem final : public LoadSystem<TimerComponent> {
public:
    void Load(TimerComponent* self) override { self->Awake(); }
};

class TimerComponentDestroySystem final : public DestroySystem<TimerComponent> {
public:
    void Destroy(TimerComponent* self) override {
        if (TimerComponent::Instance == self) TimerComponent::Instance = nullptr;
        self->Clear();
    }
};

}  // namespace ET
