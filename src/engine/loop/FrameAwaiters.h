#pragma once
// Awaitables that park a coroutine on the current Engine::Application until a later frame. They
// are plain C++20 awaiters (await_ready / await_suspend(std::coroutine_handle<>) / await_resume),
// so any coroutine type can co_await them.
//
//   co_await Engine::NextFrame();           resumes at the update step of the next frame
//   co_await Engine::WaitUntil(predicate);  resumes at the first update step where predicate holds
//
// An awaiter parks on Application::Current() as it is at the co_await. Destroying a parked awaiter
// (which happens when the waiting coroutine's frame is destroyed) unparks it. An awaiter may be
// moved before it is awaited, never while parked. Main thread only.

#include <coroutine>
#include <exception>
#include <functional>
#include <utility>

namespace Engine {

class Application;

class NextFrameAwaiter {
public:
    NextFrameAwaiter() = default;
    NextFrameAwaiter(NextFrameAwaiter&&) noexcept {}
    NextFrameAwaiter& operator=(NextFrameAwaiter&&) noexcept { return *this; }
    ~NextFrameAwaiter();

    [[nodiscard]] bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting);
    void await_resume() const noexcept {}

private:
    friend class Application;
    // Set while parked.
    Application* owner = nullptr;
    std::coroutine_handle<> handle;
};

class WaitUntilAwaiter {
public:
    // Throws std::invalid_argument when `predicate` is empty.
    explicit WaitUntilAwaiter(std::function<bool()> predicate);
    WaitUntilAwaiter(WaitUntilAwaiter&& other) noexcept;
    WaitUntilAwaiter& operator=(WaitUntilAwaiter&& other) noexcept;
    ~WaitUntilAwaiter();

    // Tests the predicate once: a predicate that already holds does not suspend. An exception from
    // the predicate propagates to the co_await.
    [[nodiscard]] bool await_ready() { return predicate(); }
    void await_suspend(std::coroutine_handle<> awaiting);
    // Rethrows an exception the predicate raised while tested by a frame.
    void await_resume() const {
        if (error) std::rethrow_exception(error);
    }

private:
    friend class Application;
    std::function<bool()> predicate;
    std::exception_ptr error;
    // Set while parked.
    Application* owner = nullptr;
    std::coroutine_handle<> handle;
};

[[nodiscard]] inline NextFrameAwaiter NextFrame() noexcept {
    return {};
}
[[nodiscard]] inline WaitUntilAwaiter WaitUntil(std::function<bool()> predicate) {
    return WaitUntilAwaiter(std::move(predicate));
}

}  // namespace Engine
