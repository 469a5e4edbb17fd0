#include "runtime/timer/TimerComponent.h"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <utility>

#include "runtime/core/Attributes.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"
#include "runtime/core/ObjectPool.h"
#include "runtime/services/TimeHelper.h"

namespace ET {

TimerComponent* TimerComponent::Instance = nullptr;

namespace {

// How many queued timers ahead of the one running have their lines asked for.
constexpr size_t RunAhead = 8;
// How many due timers are taken off the heap one by one before the rest may be taken in one pass.
constexpr size_t BulkFrom = 256;

bool DueBefore(const DueTimer& a, const DueTimer& b) {
    return a.time != b.time ? a.time < b.time : a.order < b.order;
}

// Function objects, so that the sort and the heap build inline the comparison.
struct EarlierDue {
    bool operator()(const DueTimer& a, const DueTimer& b) const { return DueBefore(a, b); }
};
struct LaterDue {
    bool operator()(const DueTimer& a, const DueTimer& b) const { return DueBefore(b, a); }
};

// Asks for the cache lines of [begin, end) without waiting for them.
void Prefetch(const void* begin, const void* end) {
    const char* last = static_cast<const char*>(end) - 1;
    for (const char* at = static_cast<const char*>(begin); at < last; at += 64)
        __builtin_prefetch(at);
    __builtin_prefetch(last);
}

static_assert(std::is_trivially_copyable_v<DueTimer> && std::is_trivially_copyable_v<QueuedTimer>);

// The due timers are a binary min-heap on (time, order), earliest at the front.

// Puts `entry` into the hole at `hole`, moving it up past every parent due after it.
void RiseFrom(std::vector<DueTimer>& heap, size_t hole, DueTimer entry) {
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!DueBefore(entry, heap[parent])) break;
        heap[hole] = heap[parent];
        hole = parent;
    }
    heap[hole] = entry;
}

void PushDue(std::vector<DueTimer>& heap, DueTimer due) {
    heap.push_back(due);
    RiseFrom(heap, heap.size() - 1, due);
}

// The hole left at the root sinks along the earlier child to the bottom, and the last entry rises
// from there. Each step asks for the grandchildren's lines first: the walk down is a chain of
// dependent loads through a heap far larger than the cache, and this lets them overlap.
DueTimer PopDue(std::vector<DueTimer>& heap) {
    DueTimer earliest = std::move(heap.front());
    DueTimer last = std::move(heap.back());
    heap.pop_back();
    const size_t count = heap.size();
    if (count == 0) return earliest;
    const DueTimer* entries = heap.data();
    size_t hole = 0;
    for (size_t child = 1; child < count; child = 2 * hole + 1) {
        if (4 * hole + 3 < count) Prefetch(entries + 4 * hole + 3, entries + std::min(4 * hole + 7, count));
        if (child + 1 < count && DueBefore(heap[child + 1], heap[child])) ++child;
        heap[hole] = heap[child];
        hole = child;
    }
    RiseFrom(heap, hole, last);
    return earliest;
}

// Radix digits of 8 bits; keys whose spans need more digits than this are sorted by comparison.
constexpr unsigned DigitBits = 8;
constexpr size_t Buckets = size_t(1) << DigitBits;
constexpr unsigned MaxDigits = 6;

unsigned DigitsFor(uint64_t span) {
    return (unsigned(std::bit_width(span)) + DigitBits - 1) / DigitBits;
}

// Sorts `entries` by (time, order) with a stable least-significant-digit radix sort: the orders' digits
// first, then the times', each counted from the smallest key so that only the span's digits are
// passed over. The comparison sort mispredicts about every other branch on keys that come in no
// order; this makes a few passes with none. `scratch` lends the storage the passes write into.
// Returns where the sorted entries are (`entries` or the scratch), or null, with the entries
// untouched, when the spans are too wide for it to pay.
const DueTimer* RadixSortDue(DueTimer* entries, size_t count, std::vector<DueTimer>& scratch) {
    int64_t minTime = entries[0].time, maxTime = minTime;
    uint64_t minOrder = entries[0].order, maxOrder = minOrder;
    for (size_t i = 0; i < count; ++i) {
        const DueTimer& e = entries[i];
        minTime = std::min(minTime, e.time);
        maxTime = std::max(maxTime, e.time);
        minOrder = std::min(minOrder, e.order);
        maxOrder = std::max(maxOrder, e.order);
    }
    const unsigned orderDigits = DigitsFor(maxOrder - minOrder);
    const unsigned timeDigits = DigitsFor(uint64_t(maxTime) - uint64_t(minTime));
    if (orderDigits + timeDigits > MaxDigits) return nullptr;

    scratch.resize(count);
    auto key = [&](const DueTimer& e, unsigned digit) -> size_t {
        const uint64_t k = digit < orderDigits ? e.order - minOrder : uint64_t(e.time) - uint64_t(minTime);
        const unsigned shift = (digit < orderDigits ? digit : digit - orderDigits) * DigitBits;
        return size_t(k >> shift) & (Buckets - 1);
    };
    DueTimer* from = entries;
    DueTimer* to = scratch.data();
    for (unsigned digit = 0; digit < orderDigits + timeDigits; ++digit) {
        size_t start[Buckets] = {};
        for (size_t i = 0; i < count; ++i)
            ++start[key(from[i], digit)];
        size_t sum = 0;
        for (size_t& bucket : start)
            sum += std::exchange(bucket, sum);
        for (size_t i = 0; i < count; ++i)
            to[start[key(from[i], digit)]++] = from[i];
        std::swap(from, to);
    }
    return from;
}

}  // namespace

void TimerComponent::Awake() {
    timerActions.assign(TimeTypeMax, nullptr);
    timerHandlers.clear();
    for (const Type* type : EventSystem::Instance().GetTypes(TypeOf<TimerAttribute>())) {
        Ref<ET::Object> instance = type->CreateInstance();
        auto* handler = dynamic_cast<ITimer*>(instance.get());
        if (!handler) {
            Log::Error("Timer Action " + type->Name() + " 需要继承 ITimer");
            continue;
        }
        // Keeps the instance alive: timerActions holds only a plain pointer to it.
        timerHandlers.push_back(instance);
        for (const TimerAttribute* attribute : type->GetCustomAttributes<TimerAttribute>(false)) {
            int32_t slot = attribute->Type();
            if (slot < 0 || slot >= TimeTypeMax) {
                Log::Error("timer type out of range: {0} on {1}", slot, type->Name());
                continue;
            }
            // If two handlers claim the same type number, the later one in the type list replaces
            // the earlier.
            timerActions[size_t(slot)] = handler;
        }
    }
}

TimerComponent::~TimerComponent() {
    ReleaseScheduled();
}

void TimerComponent::Clear() {
    ReleaseScheduled();
    minTime = 0;
}

// Each entry leaves its container before its count goes: a count released here may be the last one
// of a timer action.
void TimerComponent::ReleaseScheduled() {
    TimeIdMap due;
    due.swap(timeId);
    for (const DueTimer& entry : due)
        entry.timer->Release();
    while (!timeOutTimerIds.Empty())
        timeOutTimerIds.Dequeue().timer->Release();
    while (!everyFrameTimer.Empty())
        everyFrameTimer.Dequeue().timer->Release();
}

void TimerComponent::AddTimer(int64_t tillTime, TimerAction* timer) {
    timer->dueOrder = ++addedTimes;
    if (timer->TimerClass == TimerClass::RepeatedTimer && timer->Time == 0) {
        everyFrameTimer.Enqueue(QueuedTimer{timer, addedTimes});
        timer->AddRef();
        return;
    }
    PushDue(timeId, DueTimer{tillTime, addedTimes, timer});
    timer->AddRef();
    if (tillTime < minTime) minTime = tillTime;
}

int64_t TimerComponent::NewOnceTimer(int64_t tillTime, int32_t type, ObjectRef args) {
    if (tillTime < TimeHelper::ServerNow()) Log::Warning("new once time too small: {0}", tillTime);
    Ref<TimerAction> timer = AddChild<TimerAction, ET::TimerClass, int64_t, int32_t, ObjectRef>(
        TimerClass::OnceTimer, tillTime, type, std::move(args), true);
    AddTimer(tillTime, timer);
    return timer->Id;
}

int64_t TimerComponent::NewRepeatedTimer(int64_t time, int32_t type, ObjectRef args) {
    if (time < 100) {
        Log::Error("time too small: {0}", time);
        // 0 doubles as "no timer": RemoveTimer ignores it.
        return 0;
    }
    return NewRepeatedTimerInner(time, type, std::move(args));
}

int64_t TimerComponent::NewFrameTimer(int32_t type, ObjectRef args) {
    // An interval of 0 skips the lower limit of NewRepeatedTimer and makes AddTimer choose the
    // every-frame queue.
    return NewRepeatedTimerInner(0, type, std::move(args));
}

int64_t TimerComponent::NewRepeatedTimerInner(int64_t time, int32_t type, ObjectRef args) {
    int64_t tillTime = TimeHelper::ServerNow() + time;
    Ref<TimerAction> timer = AddChild<TimerAction, ET::TimerClass, int64_t, int32_t, ObjectRef>(
        TimerClass::RepeatedTimer, time, type, std::move(args), true);
    AddTimer(tillTime, timer);
    return timer->Id;
}

bool TimerComponent::Remove(int64_t& id) {
    int64_t copy = id;
    // Cleared before the disposal, so code that runs during it already sees 0, and a second Remove
    // with the same variable does nothing.
    id = 0;
    return RemoveTimer(copy);
}

bool TimerComponent::RemoveTimer(int64_t id) {
    if (id == 0) return false;
    TimerAction* timer = GetChild<TimerAction>(id);
    if (!timer) return false;
    // The id stays in its queue and is skipped when its turn comes. Disposing a wait that still
    // holds its task abandons the coroutines waiting on it.
    timer->Dispose();
    return true;
}

// A handler may dispose the component (a scene torn down, Game.Close): its queues are then empty
// and the update stops.
void TimerComponent::Update() {
    if (timeId.empty()) return;
    timeNow = TimeHelper::ServerNow();

    // Frame timers; the ids they append again wait for the next update.
    for (size_t n = everyFrameTimer.Count(); n > 0 && !everyFrameTimer.Empty() && !IsDisposed(); --n) {
        QueuedTimer queued = everyFrameTimer.Dequeue();
        Ref<TimerAction> owned = Ref<TimerAction>::Adopt(queued.timer);
        if (TimerAction* timer = Live(queued)) Run(timer);
    }

    if (IsDisposed() || timeNow < minTime) return;

    // Every due timer is collected before any runs: timers added by the handlers wait for the next
    // update, and the first time still ahead becomes the new minimum.
    CollectDue();
    if (!timeId.empty()) minTime = timeId.front().time;

    while (!timeOutTimerIds.Empty() && !IsDisposed()) {
        // The timers come due in no relation to where they sit in memory: their lines are asked for
        // a few runs ahead, so that their misses overlap.
        if (timeOutTimerIds.Count() > RunAhead) {
            const TimerAction* ahead = timeOutTimerIds[RunAhead].timer;
            Prefetch(ahead, ahead + 1);
        }
        QueuedTimer queued = timeOutTimerIds.Dequeue();
        Ref<TimerAction> owned = Ref<TimerAction>::Adopt(queued.timer);
        if (TimerAction* timer = Live(queued)) Run(timer);
    }
}

// Due timers come off the heap one at a time while few are due. Once many are (a long frame, or a
// game back from the background), the rest are taken in one pass instead: the due entries are split
// off, sorted by (time, order) and queued, and the heap is rebuilt from what remains. Both walk the
// heap's storage in order, where taking the entries one by one walks it at random. The pass reads the
// whole heap, so it is only taken once a good share of it (a 32nd) has already come due.
void TimerComponent::CollectDue() {
    size_t taken = 0;
    while (!timeId.empty() && timeId.front().time <= timeNow) {
        if (taken >= BulkFrom && taken >= timeId.size() / 32) {
            CollectDueInOnePass();
            return;
        }
        // The room first: an entry leaves the heap only once the queue can take its count.
        timeOutTimerIds.Reserve(timeOutTimerIds.Count() + 1);
        DueTimer due = PopDue(timeId);
        timeOutTimerIds.Enqueue(QueuedTimer{due.timer, due.order});
        ++taken;
    }
}

void TimerComponent::CollectDueInOnePass() {
    const int64_t now = timeNow;
    auto pending =
        std::partition(timeId.begin(), timeId.end(), [now](const DueTimer& d) { return d.time <= now; });
    const size_t count = size_t(pending - timeId.begin());
    // What can fail to allocate comes before any entry changes owner; should it fail, the heap is
    // made whole again and every entry keeps its one count.
    const DueTimer* sorted = nullptr;
    try {
        timeOutTimerIds.Reserve(timeOutTimerIds.Count() + count);
        sorted = RadixSortDue(timeId.data(), count, sortScratch);
    } catch (...) {
        std::make_heap(timeId.begin(), timeId.end(), LaterDue{});
        throw;
    }
    if (!sorted) {
        std::sort(timeId.begin(), pending, EarlierDue{});
        sorted = timeId.data();
    }
    for (size_t i = 0; i < count; ++i)
        timeOutTimerIds.Enqueue(QueuedTimer{sorted[i].timer, sorted[i].order});
    timeId.erase(timeId.begin(), pending);
    std::make_heap(timeId.begin(), timeId.end(), LaterDue{});
}

// A queued timer runs while it is still what was queued: a pending child of this component that has
// been neither disposed (which clears its order) nor scheduled again since. A timer removed by id is
// therefore skipped, and so is a pooled timer action that has been handed out again meanwhile.
TimerAction* TimerComponent::Live(const QueuedTimer& queued) const {
    TimerAction* timer = queued.timer;
    if (timer->dueOrder != queued.order || timer->Parent() != this || timer->IsDisposed()) return nullptr;
    return timer;
}

ITimer* TimerComponent::Handler(int32_t type) const {
    if (type < 0 || size_t(type) >= timerActions.size())
        throw ArgumentOutOfRangeException("Index was outside the bounds of the array.");
    return timerActions[size_t(type)];
}

void TimerComponent::RunHandler(TimerAction* timerAction) {
    ITimer* handler = Handler(timerAction->Type);
    if (!handler) {
        Log::Error("not found timer action: {0}", timerAction->Type);
        return;
    }
    // Handle takes its argument by value, so the argument outlives a handler that removes its own
    // timer.
    handler->Handle(timerAction->Object);
}

void TimerComponent::Run(TimerAction* timerAction) {
    switch (timerAction->TimerClass) {
        case TimerClass::OnceTimer:
            RunHandler(timerAction);
            return;
        case TimerClass::OnceWaitTimer: {
            // A running timer is a live child of this component: it is disposed as it stands, with
            // no look-up by id.
            ETTask<bool> task = TakeWait(timerAction);
            timerAction->Dispose();
            task.SetResult(true);
            return;
        }
        case TimerClass::RepeatedTimer: {
            Ref<TimerAction> keep(timerAction);
            AddTimer(TimeHelper::ServerNow() + timerAction->Time, timerAction);
            RunHandler(timerAction);
            return;
        }
        case TimerClass::None:
            return;
    }
}

// The wait's task, taken out of its timer so that the timer's disposal does not abandon it, and the
// wait's cancel action taken back from its token: the waiting code resumes with neither left.
ETTask<bool> TimerComponent::TakeWait(TimerAction* timerAction) {
    ETTask<bool> task = ETTask<bool>::FromObject(timerAction->Object.get());
    timerAction->Object = nullptr;
    Unregister(timerAction);
    return task;
}

Action TimerComponent::CancelAction(int64_t timerId) {
    return Action::Bind<&TimerComponent::CancelWait>(this, intptr_t(timerId), intptr_t(cancelOwner));
}

void TimerComponent::TakeBackCancelAction(TimerAction* timer) {
    Ref<ETCancellationToken> token = std::move(timer->cancellationToken);
    if (auto* owner = timer->GetParent<TimerComponent>()) token->Remove(owner->CancelAction(timer->Id));
}

// Runs inside a token's Cancel, where an earlier callback may have resumed code that freed this
// component (Game.Close): the component is only used when the event system still knows it under the
// instance id it had when the wait began. The pointer is compared, never read, before that.
void TimerComponent::CancelWait(TimerComponent* self, intptr_t timerId, intptr_t instanceId) {
    if (EventSystem::Instance().Get(int64_t(instanceId)) != self) return;
    TimerAction* timer = self->GetChild<TimerAction>(timerId);
    if (!timer) return;
    ETTask<bool> task = TakeWait(timer);
    self->RemoveTimer(timerId);
    task.SetResult(false);
}

// The wait forms hand out the wait's own task: the waiting code resumes straight from the timer's run
// or the token's Cancel, with no coroutine frame of the timer component in between.
ETTask<bool> TimerComponent::WaitAsync(int64_t time, Ref<ETCancellationToken> cancellationToken) {
    if (time == 0) return Completed();
    return WaitFor(time, TimeHelper::ServerNow() + time, std::move(cancellationToken));
}

ETTask<bool> TimerComponent::WaitTillAsync(int64_t tillTime, Ref<ETCancellationToken> cancellationToken) {
    if (timeNow >= tillTime) return Completed();
    return WaitFor(tillTime - timeNow, tillTime, std::move(cancellationToken));
}

ETTask<bool> TimerComponent::WaitFrameAsync(Ref<ETCancellationToken> cancellationToken) {
    return WaitAsync(1, std::move(cancellationToken));
}

ETTask<bool> TimerComponent::Completed() {
    ETTask<bool> task = ETTask<bool>::Create(true);
    task.SetResult(true);
    return task;
}

// The cancel action is registered for the timer, which takes it back from the token when the wait
// ends. A cancelled token refuses it: the wait then fails with the token's error, and its timer,
// already scheduled, runs to its end with nobody waiting.
ETTask<bool> TimerComponent::WaitFor(int64_t time, int64_t tillTime,
                                     Ref<ETCancellationToken> cancellationToken) {
    ETTask<bool> tcs = ETTask<bool>::Create(true);
    Ref<TimerAction> timer = AddChild<TimerAction, ET::TimerClass, int64_t, int32_t, ObjectRef>(
        TimerClass::OnceWaitTimer, time, 0, ObjectRef(tcs.Core()), true);
    AddTimer(tillTime, timer);
    if (!cancellationToken) return tcs;

    cancelOwner = InstanceId();
    try {
        cancellationToken->Add(CancelAction(timer->Id));
    } catch (...) {
        ETTask<bool> refused = ETTask<bool>::Create(true);
        refused.SetException(std::current_exception());
        return refused;
    }
    timer->cancellationToken = std::move(cancellationToken);
    return tcs;
}

}  // namespace ET
