#pragma once
// Typed result waits on an entity. Game code awaits `Wait<T>()` and another piece of code delivers
// the result later with `Notify<T>(value)`. At most one wait per result class is pending; a wait ends
// early with an error code when its token is cancelled (`Cancel`), when its time-out elapses first
// (`Timeout`) or when the ObjectWait is disposed (`Destroy`). Result classes are value types that
// derive from IWaitType and have an `int32_t Error` member. Main thread only.
//
// Choices: a second `Wait<T>` while one is pending for T fails (InvalidOperationException) and leaves
// the first wait alone; `Notify<T>` with nothing pending does nothing. A wait that a cancelled token
// refuses fails with the token's error and leaves nothing pending. A wait started once the ObjectWait
// is being disposed (by code its destroy system resumes), is gone, or has never joined the runtime
// (it has no holder) ends at once with `Destroy`.

#include <cstdint>
#include <type_traits>

#include "runtime/core/DenseMap.h"
#include "runtime/core/Exceptions.h"
#include "runtime/entity/Entity.h"
#include "runtime/event/ISystemType.h"
#include "runtime/task/ETCancellationToken.h"
#include "runtime/task/ETTask.h"
#include "runtime/task/ETVoid.h"
#include "runtime/timer/TimerComponent.h"

namespace ET {

struct IWaitType {};

struct WaitTypeError {
    static constexpr int32_t Success = 0;
    static constexpr int32_t Destroy = 1;
    static constexpr int32_t Cancel = 2;
    static constexpr int32_t Timeout = 3;
};

template <class T>
concept WaitType = std::is_base_of_v<IWaitType, T> && std::is_default_constructible_v<T> && requires(T t) {
    { t.Error } -> std::convertible_to<int32_t>;
};

class ObjectWait final : public Entity, public IAwake<>, public IDestroy {
public:
    class IDestroyRun {
    public:
        virtual ~IDestroyRun() = default;
        virtual void SetResult() = 0;
    };

    template <WaitType K>
    class ResultCallback final : public Object, public IDestroyRun {
    public:
        ResultCallback() : tcs(ETTask<K>::Create(true)) {}

        [[nodiscard]] bool IsDisposed() const { return !tcs; }
        [[nodiscard]] ETTask<K> Task() const { return tcs; }

        void SetResult(K k) {
            if (!tcs) return;
            ETTask<K> task = std::move(tcs);
            tcs = ETTask<K>();
            task.SetResult(std::move(k));
        }
        // Ends the wait because its ObjectWait is going away.
        void SetResult() override {
            K k{};
            k.Error = WaitTypeError::Destroy;
            SetResult(std::move(k));
        }

    private:
        ETTask<K> tcs;
    };

    // Pending waits by result class.
    DenseMap<const Type*, Ref<Object>> tcss;

    template <WaitType T>
    ETTask<T> Wait(Ref<ETCancellationToken> cancellationToken = nullptr);
    template <WaitType T>
    ETTask<T> Wait(int32_t timeout, Ref<ETCancellationToken> cancellationToken = nullptr);
    template <WaitType T>
    void Notify(T obj);

private:
    friend class ObjectWaitAwakeSystem;
    friend class ObjectWaitDestroySystem;

    // A wait that nothing could end any more (its ObjectWait is disposed, or being disposed) ends at
    // once with Destroy.
    template <WaitType T>
    [[nodiscard]] bool Ended(T& result) const;
    template <WaitType T>
    void CheckNotPending() const;
    template <WaitType T>
    Ref<ResultCallback<T>> Pend();
    template <WaitType T>
    static void CancelWait(ObjectWait* self, intptr_t, intptr_t);
    template <WaitType T>
    static ETVoid TimeoutAfter(Ref<ObjectWait> self, int32_t timeout, Ref<ResultCallback<T>> callback,
                               Ref<ETCancellationToken> timerToken);

    // Set by the destroy system, cleared by the awake system (a pooled ObjectWait comes back).
    bool destroyed = false;
};

class ObjectWaitAwakeSystem final : public AwakeSystem<ObjectWait> {
public:
    void Awake(ObjectWait* self) override {
        self->tcss.clear();
        self->destroyed = false;
    }
};

class ObjectWaitDestroySystem final : public DestroySystem<ObjectWait> {
public:
    void Destroy(ObjectWait* self) override;
};

template <WaitType T>
bool ObjectWait::Ended(T& result) const {
    if (!destroyed && !IsDisposed()) return false;
    result.Error = WaitTypeError::Destroy;
    return true;
}

template <WaitType T>
void ObjectWait::CheckNotPending() const {
    const Type* type = &TypeOf<T>();
    if (tcss.contains(type))
        throw InvalidOperationException("a wait for " + type->FullName() + " is already pending");
}

template <WaitType T>
Ref<ObjectWait::ResultCallback<T>> ObjectWait::Pend() {
    CheckNotPending<T>();
    auto callback = MakeRef<ResultCallback<T>>();
    tcss.insert(&TypeOf<T>(), callback);
    return callback;
}

// Runs inside a token's Cancel, where an earlier callback may have resumed code that freed this
// ObjectWait (Game.Close): it is only used when the event system still knows it under the instance
// id it had when the wait began. The pointer is compared, never read, before that.
template <WaitType T>
void ObjectWait::CancelWait(ObjectWait* self, intptr_t instanceId, intptr_t) {
    if (EventSystem::Instance().Get(int64_t(instanceId)) != self) return;
    T t{};
    t.Error = WaitTypeError::Cancel;
    self->Notify(std::move(t));
}

// Both forms refuse a second wait for T, then register with the token (which a cancelled token
// refuses), and only then record the wait: a refused wait leaves nothing behind.
template <WaitType T>
ETTask<T> ObjectWait::Wait(Ref<ETCancellationToken> cancellationToken) {
    if (T ended{}; Ended(ended)) co_return ended;
    CheckNotPending<T>();
    ETCancellationToken::Registration cancel(
        std::move(cancellationToken), Action::Bind<&ObjectWait::CancelWait<T>>(this, intptr_t(InstanceId())));
    Ref<ResultCallback<T>> callback = Pend<T>();
    co_return co_await callback->Task();
}

template <WaitType T>
ETTask<T> ObjectWait::Wait(int32_t timeout, Ref<ETCancellationToken> cancellationToken) {
    if (T ended{}; Ended(ended)) co_return ended;
    if (!TimerComponent::Instance) throw InvalidOperationException("a timed wait needs a TimerComponent");
    CheckNotPending<T>();
    ETCancellationToken::Registration cancel(
        std::move(cancellationToken), Action::Bind<&ObjectWait::CancelWait<T>>(this, intptr_t(InstanceId())));
    Ref<ResultCallback<T>> callback = Pend<T>();
    auto timerToken = MakeRef<ETCancellationToken>();
    // However the wait ends, its timer stops with it.
    struct StopTimer {
        Ref<ETCancellationToken> token;
        ~StopTimer() { token->Cancel(); }
    } stopTimer{timerToken};
    TimeoutAfter<T>(Ref<ObjectWait>(this), timeout, callback, timerToken);
    co_return co_await callback->Task();
}

template <WaitType T>
ETVoid ObjectWait::TimeoutAfter(Ref<ObjectWait> self, int32_t timeout, Ref<ResultCallback<T>> callback,
                                Ref<ETCancellationToken> timerToken) {
    co_await TimerComponent::Instance->WaitAsync(timeout, timerToken);
    if (timerToken->IsCancel() || callback->IsDisposed() || self->IsDisposed()) co_return;
    T t{};
    t.Error = WaitTypeError::Timeout;
    self->Notify(std::move(t));
}

template <WaitType T>
void ObjectWait::Notify(T obj) {
    const Type* type = &TypeOf<T>();
    Ref<Object>* found = tcss.find(type);
    if (!found) return;
    Ref<Object> callback = std::move(*found);
    tcss.erase(type);
    static_cast<ResultCallback<T>*>(callback.get())->SetResult(std::move(obj));
}

}  // namespace ET
