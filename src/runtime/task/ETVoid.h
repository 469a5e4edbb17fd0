#pragma once
// The return type of fire-and-forget coroutines. A function returning `ETVoid` starts at once, runs
// until its first suspension and is resumed by whatever it awaits; nobody can await it. A failure that
// escapes it goes to `ETTask<>::ExceptionHandler`, never to the caller. Its frame comes from
// `CoroutineFrameAllocator` and is freed when it finishes. Main thread only.

#include <coroutine>
#include <exception>

#include "runtime/task/ETTask.h"

namespace ET {

struct ETVoid {
    struct promise_type : detail::RecycledFrame {
        ETVoid get_return_object() const noexcept { return {}; }
        std::suspend_never initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept { detail::ReportUnobserved(std::current_exception()); }
    };

    // Marks a call as deliberately not awaited; does nothing.
    void Coroutine() const noexcept {}
};

}  // namespace ET
