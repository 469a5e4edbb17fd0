#include "engine/loop/FrameAwaiters.h"

#include <algorithm>
#include <stdexcept>

#include "engine/loop/Application.h"

namespace Engine {

namespace Detail {

void FrameWaiter::Parked(Application& loop, std::coroutine_handle<> awaiting) {
    if (tie) tie->waits.push_back(this);
    application = &loop;
    handle = awaiting;
}

std::coroutine_handle<> FrameWaiter::Detach() noexcept {
    if (application) std::exchange(application, nullptr)->Unlink(*this);
    if (tie) std::erase(tie->waits, this);
    return std::exchange(handle, {});
}

}  // namespace Detail

void WaitOwner::DropWaits() noexcept {
    while (!waits.empty()) {
        Detail::FrameWaiter* waiter = waits.back();
        waits.pop_back();
        waiter->tie = nullptr;
        // Destroying the frame destroys the awaiter in it, which has nothing left to unlink.
        if (auto handle = waiter->Detach()) handle.destroy();
    }
}

void NextFrameAwaiter::Suspend(std::coroutine_handle<> awaiting) {
    Application::Current().Park(*this, awaiting);
}

WaitUntilAwaiter::WaitUntilAwaiter(std::function<bool()> predicate)
    : FrameWaiter(nullptr), predicate(std::move(predicate)) {
    if (!this->predicate) throw std::invalid_argument("WaitUntil: the predicate is empty");
}

WaitUntilAwaiter::WaitUntilAwaiter(WaitOwner& owner, std::function<bool()> predicate)
    : FrameWaiter(&owner), predicate(std::move(predicate)) {
    if (!this->predicate) throw std::invalid_argument("WaitUntil: the predicate is empty");
}

void WaitUntilAwaiter::Suspend(std::coroutine_handle<> awaiting) {
    Application::Current().Park(*this, awaiting);
}

}  // namespace Engine
