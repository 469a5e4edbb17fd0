#pragma once
// The runtime's awaitable task: a one-shot completion source that is also a C++20 coroutine type.
//
// `ETTask<T>` (result T) and `ETTask<>` (no result) are small copyable handles to a core object
// (`ETTaskCore<T>`, an `Object`, so a core fits an `ObjectRef` slot). The core holds the state, the
// one continuation of its awaiter, the captured failure and the result. Completing a task runs that
// continuation synchronously, inside `SetResult` / `SetException`, so a chain of awaits finishes in
// one call.
//
// Pooling: `Create(true)` takes a core from a first-in first-out pool with one queue per result type
// (one process-wide queue per type, keyed by `TypeOf<T>()` inside libtessel, so code modules share
// it). `GetResult` returns a pooled core to the tail of its queue; a queue that grows past 1000 is
// emptied. A pooled task must not be touched after its result has been taken: the core may already
// serve another wait. A non-pooled task keeps its outcome.
//
// Coroutines: a function returning `ETTask<T>` starts at once and runs until its first suspension;
// its task comes from the pool. The task completes after the coroutine's frame is gone, so the
// frame's locals are destroyed before the awaiter resumes. Frames come from
// `CoroutineFrameAllocator`. `co_await task` suspends until the task completes and rethrows its
// failure, the same exception object that was set.
//
// A suspended coroutine and the task it awaits keep each other alive: an owner that drops a pending
// task for good calls `Abandon()`, which destroys the coroutines waiting on it without resuming them.
// So only coroutines whose frame nobody else owns may await a task (`SelfOwnedFrame`): the runtime's
// own (`ETTask`, `ETVoid`) and the engine's `Detached`. A coroutine type whose frame is owned by the
// object it returns would be destroyed twice; awaiting a task from one does not compile.
//
// Failures nobody awaits (`Coroutine()`, `ETVoid`, and continuations that throw while a coroutine
// completes its task) go to `ETTask<>::ExceptionHandler`.
//
// The no-result task is `ETTask<>` (`ETTask<void>`): C++ cannot give a class and a class template
// one name.
//
// Main thread only: nothing here is locked.

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "engine/loop/Detached.h"
#include "engine/loop/SelfOwnedCoroutine.h"
#include "runtime/core/Action.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Object.h"
#include "runtime/core/RingQueue.h"
#include "runtime/core/Type.h"
#include "runtime/task/CoroutineFrameAllocator.h"
#include "runtime/task/ETTaskCompleted.h"

namespace ET {

enum class AwaiterStatus : uint8_t { Pending = 0, Succeeded = 1, Faulted = 2 };

// Whether coroutines of this promise type free their own frame when they finish, with nobody else
// holding it: only such a coroutine may be destroyed by the task it awaits when that task is
// abandoned. It is the engine's rule for its frame awaitables too (fire-and-forget promises, and
// promises that declare the member type `SelfOwnedFrame`), so one marker serves both.
template <class Promise>
concept SelfOwnedFrame = Engine::SelfOwnedCoroutine<Promise>;

class ETTaskCoreBase;
template <class T>
class ETTaskCore;
template <class T = void>
class ETTask;

namespace detail {

template <class T>
class ETTaskPromise;

// The task pools, one queue per result type, shared by every module of the process. A queue lives
// for the process once made, so each result type keeps a reference to its own and taking or
// returning a core is a step on that queue.
struct TaskPools {
    static constexpr size_t MaxCount = 1000;
    using Queue = RingQueue<Ref<ETTaskCoreBase>>;

    // The queue of the result type, made on first use.
    static Queue& QueueOf(const Type& resultType);
    // The core at the head of the queue, or null when the queue is empty.
    static Ref<ETTaskCoreBase> Take(Queue& queue) noexcept;
    // Puts the core at the tail; empties the queue when it then holds more than MaxCount.
    static void Return(Queue& queue, ETTaskCoreBase& core);
    // Out of line: frees the cores of a queue that grew past MaxCount.
    static void Empty(Queue& queue) noexcept;
};

// Hands a failure that nobody awaits to every ExceptionHandler callback. A callback that throws is
// logged, and the callbacks after it are skipped.
void ReportUnobserved(std::exception_ptr exception) noexcept;

template <class T>
struct ResultSlot {
    std::optional<T> value;
};
template <>
struct ResultSlot<void> {};

struct NoResult {};
template <class T>
using ResultArgument = std::conditional_t<std::is_void_v<T>, NoResult, T>;

}  // namespace detail

// What every core has, whatever its result type.
class ETTaskCoreBase : public Object {
public:
    ETTaskCoreBase(const ETTaskCoreBase&) = delete;
    ETTaskCoreBase& operator=(const ETTaskCoreBase&) = delete;

    [[nodiscard]] bool FromPool() const noexcept { return fromPool; }
    [[nodiscard]] AwaiterStatus State() const noexcept { return state; }
    [[nodiscard]] bool IsCompleted() const noexcept { return state != AwaiterStatus::Pending; }

    // Completes with failure; the continuation runs inside this call. Fails with
    // InvalidOperationException when already completed, ArgumentException for a null exception.
    void SetException(std::exception_ptr exception);

    // Runs the continuation (plain code, or a suspended coroutine to resume) at once when completed,
    // else keeps it until completion. A task has one awaiter: a second continuation while one waits
    // fails with InvalidOperationException.
    void OnCompleted(Action continuation);
    void OnCompleted(std::coroutine_handle<> continuation);

    // Gives up on a pending task that will never complete. The coroutine waiting on it is destroyed
    // without resuming (its destructors run), and so, in turn, is every coroutine waiting on that
    // one's task; a plain continuation is dropped. Owners that drop pending tasks call this, since a
    // suspended coroutine and the task it awaits otherwise keep each other alive.
    void Abandon() noexcept;

protected:
    explicit ETTaskCoreBase(bool fromPool) noexcept : fromPool(fromPool) {}

    // Throws when the task is already completed.
    void CheckPending() const;
    // Throws when a continuation is already waiting.
    void CheckNotAwaited() const;
    // Sets the outcome, then runs and forgets the continuation.
    void Complete(AwaiterStatus outcome);
    [[nodiscard]] std::exception_ptr TakeException() noexcept { return std::exchange(exception, nullptr); }
    // Back to a fresh pending state for the pool.
    void ClearForReuse() noexcept;
    [[noreturn]] static void ThrowNotCompleted();
    [[noreturn]] static void ThrowExceptionTaken();

private:
    // Constant after construction.
    const bool fromPool;
    // Pending until completed once; a pooled core goes back to Pending when recycled.
    AwaiterStatus state = AwaiterStatus::Pending;
    // The awaiter's continuation while pending, at most one of the two; empty otherwise.
    std::coroutine_handle<> awaiter;
    Action callback;
    // The failure while Faulted and not yet taken by GetResult.
    std::exception_ptr exception;
};

// Inline: it runs in every pooled task's recycle, in whichever module awaited it.
inline void ETTaskCoreBase::ClearForReuse() noexcept {
    state = AwaiterStatus::Pending;
    awaiter = nullptr;
    // Most cores come back with neither: the tests spare the out-of-line assignments.
    if (callback) callback = Action();
    if (exception) exception = nullptr;
}

namespace detail {

inline Ref<ETTaskCoreBase> TaskPools::Take(Queue& queue) noexcept {
    return queue.Empty() ? nullptr : queue.Dequeue();
}

inline void TaskPools::Return(Queue& queue, ETTaskCoreBase& core) {
    queue.Enqueue(Ref<ETTaskCoreBase>(&core));
    if (queue.Count() > MaxCount) [[unlikely]]
        Empty(queue);
}

}  // namespace detail

// The core of an `ETTask<T>`: the base plus the result.
template <class T>
class ETTaskCore final : public ETTaskCoreBase, private detail::ResultSlot<T> {
public:
    explicit ETTaskCore(bool fromPool) noexcept : ETTaskCoreBase(fromPool) {}

    void SetResult() requires std::is_void_v<T> {
        CheckPending();
        Complete(AwaiterStatus::Succeeded);
    }
    void SetResult(detail::ResultArgument<T> result) requires(!std::is_void_v<T>) {
        CheckPending();
        this->value.emplace(std::move(result));
        Complete(AwaiterStatus::Succeeded);
    }

    T GetResult();

    [[nodiscard]] static detail::TaskPools::Queue& Pool() {
        static detail::TaskPools::Queue& queue = detail::TaskPools::QueueOf(TypeOf<T>());
        return queue;
    }

private:
    void Recycle();
};

// Members shared by every result type: `ETTask<>::ExceptionHandler` and `ETTask<T>::ExceptionHandler`
// are one hook.
class ETTaskBase {
public:
    // The failures of tasks that nobody awaits; every callback runs, in the order added.
    static Multicast<std::exception_ptr> ExceptionHandler;
    // Awaiting it continues at once.
    static constexpr ETTaskCompleted CompletedTask{};

protected:
    ETTaskBase() = default;
};

template <class T>
class ETTask : public ETTaskBase {
    static_assert(!std::is_reference_v<T>, "ETTask results are values");

public:
    using promise_type = detail::ETTaskPromise<T>;

    // An empty handle; every operation on it fails with InvalidOperationException.
    ETTask() noexcept = default;
    explicit ETTask(Ref<ETTaskCore<T>> core) noexcept : core(std::move(core)) {}

    // A pending task: fresh and not pooled, or with `fromPool` the head of the pool (a fresh pooled
    // instance when the pool is empty).
    [[nodiscard]] static ETTask Create(bool fromPool = false);
    // The task held by an ObjectRef slot; InvalidCastException when the object is not a core of T.
    [[nodiscard]] static ETTask FromObject(Object* object);
    // How many recycled instances wait in the pool of this result type.
    [[nodiscard]] static size_t PoolCount() { return ETTaskCore<T>::Pool().Count(); }

    // Completes with success; the awaiter resumes inside this call. InvalidOperationException
    // "TaskT_TransitionToFinal_AlreadyCompleted" when the task is already completed.
    void SetResult() const requires std::is_void_v<T> { Checked().SetResult(); }
    void SetResult(detail::ResultArgument<T> result) const requires(!std::is_void_v<T>) {
        Checked().SetResult(std::move(result));
    }
    // Completes with failure; same rules as SetResult.
    void SetException(std::exception_ptr exception) const { Checked().SetException(std::move(exception)); }

    [[nodiscard]] bool IsCompleted() const { return Checked().IsCompleted(); }
    [[nodiscard]] const ETTask& GetAwaiter() const noexcept { return *this; }
    void OnCompleted(Action continuation) const { Checked().OnCompleted(std::move(continuation)); }
    void UnsafeOnCompleted(Action continuation) const { Checked().OnCompleted(std::move(continuation)); }
    // See ETTaskCoreBase::Abandon.
    void Abandon() const { Checked().Abandon(); }

    // The result of a completed task, or its failure rethrown. Recycles a pooled task.
    // NotSupportedException while pending.
    T GetResult() const { return Checked().GetResult(); }

    // Awaits the task without a caller: its failure goes to ExceptionHandler. Allocates nothing.
    void Coroutine() const { Checked().OnCompleted(Action::Bind<&ETTask::Observe>(core.get())); }

    // The core, for an ObjectRef slot or an identity check.
    [[nodiscard]] ETTaskCore<T>* Core() const noexcept { return core.get(); }
    [[nodiscard]] explicit operator bool() const noexcept { return core != nullptr; }

    [[nodiscard]] bool await_ready() const { return Checked().IsCompleted(); }
    template <SelfOwnedFrame Promise>
    void await_suspend(std::coroutine_handle<Promise> awaiter) const {
        Checked().OnCompleted(std::coroutine_handle<>(awaiter));
    }
    T await_resume() const { return GetResult(); }

private:
    ETTaskCore<T>& Checked() const {
        if (!core) throw InvalidOperationException("The ETTask is empty: it has no task behind it.");
        return *core;
    }
    static void Observe(ETTaskCore<T>* observed, intptr_t, intptr_t) noexcept;

    Ref<ETTaskCore<T>> core;
};

namespace detail {

// Coroutine frames of the runtime come from the frame allocator.
struct RecycledFrame {
    static void* operator new(std::size_t size) { return CoroutineFrameAllocator::Allocate(size); }
    static void operator delete(void* frame, std::size_t size) noexcept {
        CoroutineFrameAllocator::Deallocate(frame, size);
    }
};

template <class T>
struct PromiseResult : ResultSlot<T> {
    template <class U = T>
    void return_value(U&& result) {
        this->value.emplace(std::forward<U>(result));
    }
};
template <>
struct PromiseResult<void> : ResultSlot<void> {
    void return_void() noexcept {}
};

// The promise of an ETTask coroutine. The outcome waits in the promise until the frame is destroyed;
// only then is the task completed, so the awaiter resumes with this coroutine entirely gone.
template <class T>
class ETTaskPromise : public RecycledFrame, public PromiseResult<T> {
public:
    using SelfOwnedFrame = void;  // frees its own frame: the engine's frame awaitables accept it
    ETTaskPromise() = default;
    ETTaskPromise(const ETTaskPromise&) = delete;
    ETTaskPromise& operator=(const ETTaskPromise&) = delete;
    // Still holding the task means the frame is destroyed before it finished (its awaited task was
    // abandoned): the task will never complete, so its own awaiter is abandoned too.
    ~ETTaskPromise() {
        if (core) core->Abandon();
    }

    ETTask<T> get_return_object() {
        ETTask<T> task = ETTask<T>::Create(true);
        core = Ref<ETTaskCore<T>>(task.Core());
        return task;
    }
    std::suspend_never initial_suspend() const noexcept { return {}; }
    void unhandled_exception() noexcept { exception = std::current_exception(); }

    struct FinalAwaiter {
        bool await_ready() const noexcept { return false; }
        // The awaiter lives in the frame: after destroy() only locals are used.
        void await_suspend(std::coroutine_handle<ETTaskPromise> frame) const noexcept {
            ETTaskPromise& promise = frame.promise();
            Ref<ETTaskCore<T>> finished = std::move(promise.core);
            std::exception_ptr failure = std::move(promise.exception);
            ResultSlot<T> result = std::move(static_cast<ResultSlot<T>&>(promise));
            frame.destroy();
            Finish(*finished, std::move(failure), result);
        }
        void await_resume() const noexcept {}
    };
    FinalAwaiter final_suspend() const noexcept { return {}; }

private:
    // Completes the task. Whatever the continuation throws cannot reach a caller (this coroutine has
    // finished), so it goes to ExceptionHandler; so does a task that someone else already completed.
    static void Finish(ETTaskCore<T>& finished, std::exception_ptr failure, ResultSlot<T>& result) noexcept {
        try {
            if (failure) {
                finished.SetException(std::move(failure));
            } else if constexpr (std::is_void_v<T>) {
                finished.SetResult();
            } else if (result.value) {
                finished.SetResult(std::move(*result.value));
            } else {
                finished.SetException(std::make_exception_ptr(
                    InvalidOperationException("The ETTask coroutine finished without a result.")));
            }
        } catch (...) {
            ReportUnobserved(std::current_exception());
        }
    }

    Ref<ETTaskCore<T>> core;
    std::exception_ptr exception;
};

}  // namespace detail

template <class T>
T ETTaskCore<T>::GetResult() {
    switch (State()) {
        case AwaiterStatus::Succeeded:
            if constexpr (std::is_void_v<T>) {
                Recycle();
                return;
            } else {
                if (FromPool()) {
                    T result(std::move(*this->value));
                    Recycle();
                    return result;
                }
                // Kept, so taking the result again returns it again; a move-only result moves out.
                if constexpr (std::is_copy_constructible_v<T>) {
                    return *this->value;
                } else {
                    return std::move(*this->value);
                }
            }
        case AwaiterStatus::Faulted: {
            std::exception_ptr failure = TakeException();
            Recycle();
            if (failure) std::rethrow_exception(failure);
            // The failure was taken before: there is nothing left to throw.
            if constexpr (std::is_void_v<T>) {
                return;
            } else if constexpr (std::is_default_constructible_v<T>) {
                return T();
            } else {
                ThrowExceptionTaken();
            }
        }
        case AwaiterStatus::Pending:
            break;
    }
    ThrowNotCompleted();
}

template <class T>
void ETTaskCore<T>::Recycle() {
    if (!FromPool()) return;
    if constexpr (!std::is_void_v<T>) this->value.reset();
    ClearForReuse();
    detail::TaskPools::Return(Pool(), *this);
}

template <class T>
ETTask<T> ETTask<T>::Create(bool fromPool) {
    if (fromPool) {
        // The pool's count passes to the task as it stands.
        if (Ref<ETTaskCoreBase> pooled = detail::TaskPools::Take(ETTaskCore<T>::Pool()))
            return ETTask(Ref<ETTaskCore<T>>::Adopt(static_cast<ETTaskCore<T>*>(pooled.Detach())));
    }
    return ETTask(Ref<ETTaskCore<T>>(new ETTaskCore<T>(fromPool)));
}

template <class T>
ETTask<T> ETTask<T>::FromObject(Object* object) {
    // Cores are final classes: comparing descriptors settles the common case without a dynamic_cast.
    if (object && &object->GetType() == &TypeOf<ETTaskCore<T>>())
        return ETTask(Ref<ETTaskCore<T>>(static_cast<ETTaskCore<T>*>(object)));
    if (auto* found = dynamic_cast<ETTaskCore<T>*>(object)) return ETTask(Ref<ETTaskCore<T>>(found));
    throw InvalidCastException::Between(object ? object->GetType().FullName() : "null",
                                        TypeOf<ETTaskCore<T>>().FullName());
}

template <class T>
void ETTask<T>::Observe(ETTaskCore<T>* observed, intptr_t, intptr_t) noexcept {
    try {
        static_cast<void>(observed->GetResult());
    } catch (...) {
        detail::ReportUnobserved(std::current_exception());
    }
}

}  // namespace ET
