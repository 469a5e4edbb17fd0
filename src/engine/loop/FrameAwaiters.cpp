/*
 * Parks coroutines on the current application and takes them off again. Parked records the queue
 * slot and links the waiter at the head of its owner's list; Detach undoes both and returns the
 * coroutine, which DropWaits then destroys.
 */
#include "engine/loop/FrameAwaiters.h"

#include <stdexcept>

#include "engine/loop/Application.h"

namespace Engine {

namespace Detail {

void FrameWaiter::Parked(Application& loop, size_t index, std::coroutine_handle<> awaiting) noexcept {
    if (tie) {
        nextTied = std::exchange(tie->firstWait, this);
        if (nextTied) nextTied->previousTied = this;
        previousTied = nullptr;
        ++tie->waitCount;
        tied = true;
    }
    application = &loop;
    slot = index;
    handle = awaiting;
}

std::coroutine_handle<> FrameWaiter::Detach() noexcept {
    // The pointer is cleared before Unlink runs, so a repeated Detach, such as the destructor's,
    // finds nothing to undo.
    if (application) std::exchange(application, nullptr)->Unlink(*this);
    if (tied) {
        (previousTied ? previousTied->nextTied : tie->firstWait) = nextTied;
        if (nextTied) nextTied->previousTied = previousTied;
        previousTied = nextTied = nullptr;
        --tie->waitCount;
        tied = false;
    }
    return std::exchange(handle, {});
}

}  // namespace Detail

void WaitOwner::DropWaits() noexcept {
    // Reads the head afresh each round: destroying a frame can run destructors that unpark or park
    // other waits of this owner, so a saved next pointer could dangle.
    while (Detail::FrameWaiter* waiter = firstWait) {
        // Destroying the frame destroys the awaiter in it, which has nothing left to unlink.
        if (auto handle = waiter->Detach()) handle.destroy();
    }
}

void NextFrameAwaiter::Suspend(std::coroutine_handle<> awaiting) {
    Application::Current().Park(*this, awaiting);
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
