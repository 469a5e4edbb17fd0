#include "engine/loop/FrameAwaiters.h"

#include <stdexcept>

#include "engine/loop/Application.h"

namespace Engine {

NextFrameAwaiter::~NextFrameAwaiter() {
    if (owner) owner->Unpark(*this);
}

void NextFrameAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
    handle = awaiting;
    Application::Current().Park(*this);
}

WaitUntilAwaiter::WaitUntilAwaiter(std::function<bool()> predicate) : predicate(std::move(predicate)) {
    if (!this->predicate) throw std::invalid_argument("WaitUntil: the predicate is empty");
}

WaitUntilAwaiter::WaitUntilAwaiter(WaitUntilAwaiter&& other) noexcept
    : predicate(std::move(other.predicate)), error(std::move(other.error)) {}

WaitUntilAwaiter& WaitUntilAwaiter::operator=(WaitUntilAwaiter&& other) noexcept {
    predicate = std::move(other.predicate);
    error = std::move(other.error);
    return *this;
}

WaitUntilAwaiter::~WaitUntilAwaiter() {
    if (owner) owner->Unpark(*this);
}

void WaitUntilAwaiter::await_suspend(std::coroutine_handle<> awaiting) {
    handle = awaiting;
    Application::Current().Park(*this);
}

}  // namespace Engine
