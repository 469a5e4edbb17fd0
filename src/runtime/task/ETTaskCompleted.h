#pragma once
// An awaitable that is always completed and yields nothing. Operations that have nothing to wait for
// return it (`ETTask<>::CompletedTask`) instead of a task: `co_await` on it continues at once, and
// it costs nothing to make, copy or drop. A plain value; usable from any thread.

#include <coroutine>

#include "runtime/core/Action.h"

namespace ET {

struct ETTaskCompleted {
    [[nodiscard]] constexpr ETTaskCompleted GetAwaiter() const noexcept { return *this; }
    [[nodiscard]] constexpr bool IsCompleted() const noexcept { return true; }
    constexpr void GetResult() const noexcept {}

    // The continuation runs at once, inside this call.
    void OnCompleted(const Action& continuation) const {
        if (continuation) continuation();
    }
    void UnsafeOnCompleted(const Action& continuation) const { OnCompleted(continuation); }

    [[nodiscard]] constexpr bool await_ready() const noexcept { return true; }
    constexpr void await_suspend(std::coroutine_handle<>) const noexcept {}
    constexpr void await_resume() const noexcept {}
};

}  // namespace ET
