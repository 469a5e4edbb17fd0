#pragma once
// co_await Engine::WhenAll(std::move(items)): waits for every awaitable of a vector to complete.
//
// Items may be any awaitable type (awaiters such as NextFrame(), task types with operator co_await);
// each one is moved into an Engine::Detached coroutine of its own that awaits it, so they all run
// concurrently. Results are discarded. If items fail, the first exception raised is rethrown at the
// co_await of WhenAll, once every item has finished. An empty vector completes at once.
//
// Lifetime: if the awaiting coroutine is destroyed first, the items still run to completion and
// nothing resumes. If an item's coroutine is destroyed before its item completes (for instance it was
// parked on an Application that is destroyed, or its wait's owner went), WhenAll can never complete,
// and the awaiting coroutine is destroyed too, as if it had been parked there itself. So, like the
// frame awaitables, WhenAll may only be awaited by self-owned coroutines (SelfOwnedCoroutine.h),
// checked at compile time.
//
// Main thread only.

#include <coroutine>
#include <cstddef>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "engine/loop/Detached.h"
#include "engine/loop/SelfOwnedCoroutine.h"

namespace Engine {

namespace Detail {

// What WhenAll's awaiter and its item coroutines share.
class WhenAllState {
public:
    // `arrivals` counts the items plus one for the awaiter's own launch.
    WhenAllState(size_t arrivals, std::coroutine_handle<> parent) noexcept
        : remaining(arrivals), parent(parent) {}

    void Fail(std::exception_ptr exception) noexcept {
        if (!error) error = std::move(exception);
    }
    // One arrival; the last one resumes the awaiting coroutine. Returns true if that was the last.
    bool Arrive() {
        if (--remaining != 0) return false;
        if (resumeOnLast && parent) std::exchange(parent, {}).resume();
        return true;
    }
    // The launch is over: from now on the last arrival resumes. Returns true if all have arrived.
    bool FinishLaunch() {
        resumeOnLast = true;
        return --remaining == 0;
    }
    // The awaiting coroutine is gone.
    void Detach() noexcept { parent = {}; }
    // An item will never arrive.
    void Abandon() noexcept {
        if (resumeOnLast && parent) std::exchange(parent, {}).destroy();
    }
    [[nodiscard]] const std::exception_ptr& Error() const noexcept { return error; }

private:
    size_t remaining;
    std::coroutine_handle<> parent;
    bool resumeOnLast = false;
    std::exception_ptr error;
};

// Tells the state when the item coroutine is destroyed without having arrived.
class WhenAllArrival {
public:
    explicit WhenAllArrival(WhenAllState& state) noexcept : state(state) {}
    WhenAllArrival(const WhenAllArrival&) = delete;
    WhenAllArrival& operator=(const WhenAllArrival&) = delete;
    ~WhenAllArrival() {
        if (!arrived) state.Abandon();
    }
    void Arrive() {
        arrived = true;
        state.Arrive();
    }

private:
    WhenAllState& state;
    bool arrived = false;
};

template <class Awaitable>
Detached AwaitWhenAllItem(Awaitable item, std::shared_ptr<WhenAllState> state) {
    WhenAllArrival arrival(*state);
    try {
        co_await std::move(item);
    } catch (...) {
        state->Fail(std::current_exception());
    }
    arrival.Arrive();
}

}  // namespace Detail

template <class Awaitable>
class WhenAllAwaiter {
public:
    explicit WhenAllAwaiter(std::vector<Awaitable> items) : items(std::move(items)) {}
    WhenAllAwaiter(WhenAllAwaiter&&) noexcept = default;
    WhenAllAwaiter& operator=(WhenAllAwaiter&&) noexcept = default;
    ~WhenAllAwaiter() {
        if (state) state->Detach();
    }

    [[nodiscard]] bool await_ready() const noexcept { return items.empty(); }

    template <class Promise>
    requires SelfOwnedCoroutine<Promise>
    bool await_suspend(std::coroutine_handle<Promise> awaiting) {
        state = std::make_shared<Detail::WhenAllState>(items.size() + 1, awaiting);
        try {
            for (auto& item : items)
                Detail::AwaitWhenAllItem(std::move(item), state);
        } catch (...) {
            state->Detach();
            throw;
        }
        items.clear();
        // Suspend unless every item has already completed.
        return !state->FinishLaunch();
    }

    void await_resume() const {
        if (state && state->Error()) std::rethrow_exception(state->Error());
    }

private:
    std::vector<Awaitable> items;
    std::shared_ptr<Detail::WhenAllState> state;
};

template <class Awaitable>
[[nodiscard]] WhenAllAwaiter<Awaitable> WhenAll(std::vector<Awaitable> items) {
    return WhenAllAwaiter<Awaitable>(std::move(items));
}

}  // namespace Engine
