#include "runtime/task/ETTask.h"

#include <tsl/robin_map.h>

#include <vector>

#include "runtime/core/Log.h"
#include "runtime/core/RingQueue.h"

namespace ET {

constinit Multicast<std::exception_ptr> ETTaskBase::ExceptionHandler{};

namespace {

// Every pool of the process, in libtessel so that all modules share them. It is never destroyed:
// cores that go back to a pool while the process exits find it still there, and the cores it holds
// stay reachable to the end.
struct PoolRegistry {
    tsl::robin_map<const Type*, detail::TaskPools::Queue*> queueByType;
};

PoolRegistry& Registry() {
    static auto* registry = new PoolRegistry();
    return *registry;
}

}  // namespace

namespace detail {

TaskPools::Queue& TaskPools::QueueOf(const Type& resultType) {
    auto [it, inserted] = Registry().queueByType.try_emplace(&resultType, nullptr);
    if (inserted) it.value() = new Queue();
    return *it->second;
}

void TaskPools::Empty(Queue& queue) noexcept {
    queue.Clear();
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

void ETTaskCoreBase::ThrowNotCompleted() {
    throw NotSupportedException(
        "ETask does not allow call GetResult directly when task not completed. Please use 'await'.");
}

void ETTaskCoreBase::ThrowExceptionTaken() {
    throw InvalidOperationException("The ETTask failed and its exception has already been taken.");
}

}  // namespace ET
