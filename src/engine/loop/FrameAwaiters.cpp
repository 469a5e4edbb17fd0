#include "engine/loop/FrameAwaiters.h"

#include <stdexcept>

#include "engine/loop/Application.h"

namespace Engine {

void WaitOwner::DropWaits() noexcept {
    // Reads the head afresh each round: destroying a frame can run destructors that unpark or park
    // other waits of this owner, so a saved next pointer could dangle.
    while (Detail::FrameWaiter* waiter = firstWait) {
        // Destroying the frame destroys the awaiter in it, which has nothing left to unlink.
        if (auto handle = waiter->Detach()) handle.destroy();
    }
}

WaitUntilAwaiter::WaitUntilAwaiter(std::function<bool()> predicate)
    : FrameWaiter(nullptr), predicate(std::move(predicate)) {
    // Tests the member through `this->`, since the parameter of the same name has been moved from.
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
