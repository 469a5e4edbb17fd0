#pragma once
// A fire-and-forget coroutine type: a function returning Detached starts at once, runs until its
// first suspension and frees its own frame when it finishes. Nobody can await it, so an exception
// that escapes it is written to the engine log (Debug::LogCurrentException, which never throws). It
// owns its frame, so it may await the frame awaitables: parked on the loop, it is destroyed with the
// Application it waits on, or when its wait's owner goes. Main thread only.

#include <coroutine>

namespace Engine {

class Detached {
public:
    struct promise_type {
        Detached get_return_object() const noexcept { return {}; }
        std::suspend_never initial_suspend() const noexcept { return {}; }
        std::suspend_never final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept;
    };
};

}  // namespace Engine
