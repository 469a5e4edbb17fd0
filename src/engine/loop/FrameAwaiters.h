#pragma once
// Awaitables that park a coroutine on the current Engine::Application until a later frame:
//
//   co_await Engine::NextFrame(owner);            resumes at the update step of the next frame
//   co_await Engine::WaitUntil(owner, predicate); resumes at the first update step where predicate holds
//
// `owner` is the WaitOwner the wait ends with (a Behaviour is one): when the owner is destroyed or
// drops its waits, the waiting coroutine is destroyed instead of resumed, so a predicate or the code
// after the co_await never touches an object that is gone. Code whose wait depends on an object ties
// the wait to it. NextFrame() and WaitUntil(predicate) are tied to nothing but the Application.
//
// Only self-owned coroutines may await them (see SelfOwnedCoroutine.h; Engine::Detached and the
// runtime's ETTask are), checked at compile time: a coroutine still parked when its Application is
// destroyed, or when its owner goes, is destroyed by the loop.
//
// An awaiter parks on Application::Current() as it is at the co_await. Destroying a parked awaiter
// (which happens when the waiting coroutine's frame is destroyed) unparks it. An awaiter may be
// moved before it is awaited, never while parked (assigning to a parked one leaves its wait as it
// is). An awaiter parks one coroutine at a time: a second co_await of it while it is parked throws
// std::logic_error "the frame awaiter is already parked" there. Main thread only.
//
// Compiler note: GCC 12 destroys a lambda temporary of a co_await expression wrongly when the
// suspended frame is destroyed (a frame the loop destroys, above). A predicate that captures by value
// something with a destructor (a std::string, a shared_ptr) is therefore named first:
//   auto ready = [name] { return Loaded(name); };
//   co_await Engine::WaitUntil(*this, ready);
// Captures by reference or pointer have nothing to destroy and may stay inline.

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <utility>

#include "engine/loop/Application.h"
#include "engine/loop/SelfOwnedCoroutine.h"
#include "engine/loop/WaitOwner.h"

namespace Engine {

namespace Detail {

// What every frame awaiter has: the owner it is tied to and, while parked, its queue entry and the
// coroutine to resume.
class FrameWaiter {
public:
    FrameWaiter(const FrameWaiter&) = delete;
    FrameWaiter& operator=(const FrameWaiter&) = delete;

protected:
    explicit FrameWaiter(WaitOwner* tie) noexcept : tie(tie) {}
    FrameWaiter(FrameWaiter&& other) noexcept : tie(other.tie) {}
    // A parked awaiter keeps its tie: its owner's list links it.
    FrameWaiter& operator=(FrameWaiter&& other) noexcept {
        if (!slot) tie = other.tie;
        return *this;
    }
    ~FrameWaiter() { Detach(); }

private:
    friend class Engine::Application;
    friend class Engine::WaitOwner;
    friend struct WaiterQueue;

    // Records the parking: at `entry` of a queue (the caller has put it there) and on the owner's list.
    void Parked(WaiterQueue::Entry* entry) noexcept {
        slot = entry;
        if (tie) Tie();
    }
    // Takes the waiter off its queue (emptying its entry) and its owner's list; returns the coroutine
    // that was parked (null if none). Inline: every awaiter's destruction comes through here.
    std::coroutine_handle<> Detach() noexcept {
        if (!slot) return {};
        WaiterQueue::Entry* entry = std::exchange(slot, nullptr);
        entry->waiter = nullptr;
        if (tie) Untie();
        return entry->handle;
    }
    // Detach for a waiter whose queue entry is discarded without being read again: a frame serves its
    // whole NextFrame batch through here and then drops the batch.
    void Release() noexcept {
        slot = nullptr;
        if (tie) Untie();
    }
    void Tie() noexcept {
        nextTied = std::exchange(tie->firstWait, this);
        if (nextTied) nextTied->previousTied = this;
        previousTied = nullptr;
        ++tie->waitCount;
    }
    void Untie() noexcept {
        (previousTied ? previousTied->nextTied : tie->firstWait) = nextTied;
        if (nextTied) nextTied->previousTied = previousTied;
        --tie->waitCount;
    }

    // The owner, and while parked the neighbours on its list: an intrusive list, so that parking and
    // unparking cost the same however many waits an owner has.
    WaitOwner* tie;
    FrameWaiter* previousTied;
    FrameWaiter* nextTied;
    // Parked exactly while `slot` is set: then `slot` is its queue entry (which holds the coroutine),
    // and a waiter with a tie is on the owner's list. The neighbours are not read before.
    WaiterQueue::Entry* slot = nullptr;
};

inline void WaiterQueue::Push(FrameWaiter& waiter, std::coroutine_handle<> awaiting) {
    // One awaiter parks one coroutine: a second one would be linked twice.
    if (waiter.slot) ThrowAlreadyParked();
    if (items.size() == items.capacity()) Grow();
    items.push_back({&waiter, awaiting});
    waiter.Parked(&items.back());
}

}  // namespace Detail

class NextFrameAwaiter : public Detail::FrameWaiter {
public:
    NextFrameAwaiter() noexcept : FrameWaiter(nullptr) {}
    explicit NextFrameAwaiter(WaitOwner& owner) noexcept : FrameWaiter(&owner) {}
    NextFrameAwaiter(NextFrameAwaiter&&) noexcept = default;
    NextFrameAwaiter& operator=(NextFrameAwaiter&&) noexcept = default;

    [[nodiscard]] bool await_ready() const noexcept { return false; }
    template <class Promise>
    requires SelfOwnedCoroutine<Promise>
    void await_suspend(std::coroutine_handle<Promise> awaiting) { Suspend(awaiting); }
    void await_resume() const noexcept {}

private:
    inline void Suspend(std::coroutine_handle<> awaiting);
};

class WaitUntilAwaiter : public Detail::FrameWaiter {
public:
    // Throws std::invalid_argument when `predicate` is empty.
    explicit WaitUntilAwaiter(std::function<bool()> predicate);
    WaitUntilAwaiter(WaitOwner& owner, std::function<bool()> predicate);
    WaitUntilAwaiter(WaitUntilAwaiter&& other) noexcept = default;
    WaitUntilAwaiter& operator=(WaitUntilAwaiter&& other) noexcept = default;

    // Tests the predicate once: a predicate that already holds does not suspend. An exception from
    // the predicate propagates to the co_await.
    [[nodiscard]] bool await_ready() { return predicate(); }
    template <class Promise>
    requires SelfOwnedCoroutine<Promise>
    void await_suspend(std::coroutine_handle<Promise> awaiting) { Suspend(awaiting); }
    // Rethrows an exception the predicate raised while tested by a frame.
    void await_resume() const {
        if (error) std::rethrow_exception(error);
    }

private:
    friend class Application;
    void Suspend(std::coroutine_handle<> awaiting);

    std::function<bool()> predicate;
    std::exception_ptr error;
};

inline void NextFrameAwaiter::Suspend(std::coroutine_handle<> awaiting) {
    Application::Current().Park(*this, awaiting);
}

inline void Application::Park(NextFrameAwaiter& waiter, std::coroutine_handle<> awaiting) {
    nextFrameParked.Push(waiter, awaiting);
}

[[nodiscard]] inline NextFrameAwaiter NextFrame() noexcept {
    return {};
}
[[nodiscard]] inline NextFrameAwaiter NextFrame(WaitOwner& owner) noexcept {
    return NextFrameAwaiter(owner);
}
[[nodiscard]] inline WaitUntilAwaiter WaitUntil(std::function<bool()> predicate) {
    return WaitUntilAwaiter(std::move(predicate));
}
[[nodiscard]] inline WaitUntilAwaiter WaitUntil(WaitOwner& owner, std::function<bool()> predicate) {
    return WaitUntilAwaiter(owner, std::move(predicate));
}

}  // namespace Engine
