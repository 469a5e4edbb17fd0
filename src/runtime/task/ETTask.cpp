/*
 * Implements what task cores share whatever their result type: the process-wide pools and the
 * single step from pending to an outcome. A core waits with at most one continuation, a coroutine
 * or an Action; completion stores the outcome first, then runs that continuation inside the same
 * call. Once its result is taken, a pooled core is cleared and queued for a later Create.
 * Abandoning destroys the waiting coroutine instead of resuming it.
 */
#include "runtime/task/ETTask.h"

#include <tsl/robin_map.h>

#include <vector>

#include "runtime/core/Log.h"
#include "runtime/core/RingQueue.h"

namespace ET {

constinit Multicast<std::exception_ptr> ETTaskBase::ExceptionHandler{};

namespace {

// Every pool of the process, in libtessel so that all modules share them. Destroyed at exit, after
// which pooled tasks are simply freed.
struct PoolRegistry {
    ~PoolRegistry();

    tsl::robin_map<const Type*, size_t> slotByType;
    std::vector<RingQueue<Ref<ETTaskCoreBase>>> queues;
};

constinit bool registryClosed = false;

PoolRegistry* Registry() noexcept {
    if (registryClosed) return nullptr;
    static PoolRegistry registry;
    return &registry;
}

PoolRegistry::~PoolRegistry() {
    // Set before the queues are cleared, so that if freeing a core reaches the pools again,
    // Registry() gives null instead of a registry under destruction.
    registryClosed = true;
    for (auto& queue : queues)
        queue.Clear();
}

// The largest size_t, so the range checks in Take, Return and Count reject it without a special
// case.
constexpr size_t ClosedSlot = static_cast<size_t>(-1);

}  // namespace

namespace detail {

size_t TaskPools::SlotOf(const Type& resultType) {
    PoolRegistry* registry = Registry();
    if (!registry) return ClosedSlot;
    // The queue count before insertion becomes the new type's index: 0 for the first type, 1 for
    // the second. Queues are emptied but not removed, so the slot that PoolSlot caches stays
    // valid.
    auto [it, inserted] = registry->slotByType.try_emplace(&resultType, registry->queues.size());
    if (inserted) registry->queues.emplace_back();
    return it->second;
}

Ref<ETTaskCoreBase> TaskPools::Take(size_t slot) noexcept {
    PoolRegistry* registry = Registry();
    if (!registry || slot >= registry->queues.size()) return nullptr;
    auto& queue = registry->queues[slot];
    return queue.Empty() ? nullptr : queue.Dequeue();
}

void TaskPools::Return(size_t slot, ETTaskCoreBase& core) {
    PoolRegistry* registry = Registry();
    if (!registry || slot >= registry->queues.size()) return;
    auto& queue = registry->queues[slot];
    queue.Enqueue(Ref<ETTaskCoreBase>(&core));
    // A return that brings the count to 1001 drops them all, the returned core included, so the
    // caller needs its own reference to use the core afterwards.
    if (queue.Count() > MaxCount) queue.Clear();
}

size_t TaskPools::Count(size_t slot) noexcept {
    PoolRegistry* registry = Registry();
    if (!registry || slot >= registry->queues.size()) return 0;
    return registry->queues[slot].Count();
}

void ReportUnobserved(std::exception_ptr exception) noexcept {
    try {
        ETTaskBase::ExceptionHandler.Invoke(exception);
    } catch (...) {
        try {
            Log::Error(std::current_exception());
        } catch (...) {
            // The log itself failed; there is nobody left to tell.
        }
    }
}

}  // namespace detail

void ETTaskCoreBase::SetException(std::exception_ptr failure) {
    CheckPending();
    if (!failure) throw ArgumentException("ETTask.SetException needs an exception, not null.");
    exception = std::move(failure);
    Complete(AwaiterStatus::Faulted);
}

void ETTaskCoreBase::OnCompleted(Action continuation) {
    if (IsCompleted()) {
        continuation();
        return;
    }
    CheckNotAwaited();
    callback = std::move(continuation);
}

void ETTaskCoreBase::OnCompleted(std::coroutine_handle<> continuation) {
    if (IsCompleted()) {
        continuation.resume();
        return;
    }
    CheckNotAwaited();
    awaiter = continuation;
}

void ETTaskCoreBase::CheckNotAwaited() const {
    if (awaiter || callback)
        throw InvalidOperationException("The ETTask is already awaited: a task has one awaiter.");
}

void ETTaskCoreBase::Abandon() noexcept {
    callback = Action();
    // The handle leaves the member first: destroying the frame may release the last reference to
    // this core, so nothing here is read afterwards.
    if (std::coroutine_handle<> frame = std::exchange(awaiter, nullptr)) frame.destroy();
}

void ETTaskCoreBase::CheckPending() const {
    if (state != AwaiterStatus::Pending)
        throw InvalidOperationException("TaskT_TransitionToFinal_AlreadyCompleted");
}

void ETTaskCoreBase::Complete(AwaiterStatus outcome) {
    // Must precede the continuation, whose GetResult throws while the state is Pending.
    state = outcome;
    // Nothing of this core is used after the continuation: it may drop the last reference to it.
    if (std::coroutine_handle<> frame = std::exchange(awaiter, nullptr)) {
        frame.resume();
    } else if (callback) {
        // Moved to a local because the continuation may recycle this core, which resets callback
        // while it runs.
        Action continuation = std::exchange(callback, Action());
        continuation();
    }
}

// Does not reach the result; Recycle resets that just before this call.
void ETTaskCoreBase::ClearForReuse() noexcept {
    state = AwaiterStatus::Pending;
    awaiter = nullptr;
    callback = Action();
    exception = nullptr;
}

void ETTaskCoreBase::ThrowNotCompleted() {
    throw NotSupportedException(
        "ETask does not allow call GetResult directly when task not completed. Please use 'await'.");
}

void ETTaskCoreBase::ThrowExceptionTaken() {
    throw InvalidOperationException("The ETTask failed and its exception has already been taken.");
}

}  // namespace ET
