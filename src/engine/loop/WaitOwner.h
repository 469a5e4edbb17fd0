#pragma once
// What frame waits can be tied to, so that they end with it: NextFrame(owner), WaitUntil(owner, ...).
//
// Destroying the owner, or calling DropWaits(), ends every wait tied to it that is still parked: the
// waiting coroutine is destroyed (its locals destructed; it never resumes), before its predicate can
// run again on an object that is gone. Every Behaviour is an owner, and drops its waits when it is
// removed from its Application. A derived class whose waiting coroutines' locals use its own members
// calls DropWaits() in its own destructor, since the base destructor runs after those members are gone.
//
// Copying an owner does not copy its waits. Main thread only.

#include <cstddef>

namespace Engine {

namespace Detail {
class FrameWaiter;
}

class WaitOwner {
public:
    WaitOwner() noexcept = default;
    WaitOwner(const WaitOwner&) noexcept {}
    WaitOwner& operator=(const WaitOwner&) noexcept { return *this; }
    ~WaitOwner() { DropWaits(); }

    // Ends every parked wait tied to this owner, destroying its coroutine; waits parked while it runs
    // (by a destructor of a coroutine being destroyed) end too.
    void DropWaits() noexcept;
    // Waits tied to this owner that are parked now.
    [[nodiscard]] size_t WaitCount() const noexcept { return waitCount; }

private:
    friend class Detail::FrameWaiter;
    // The parked waits tied to this owner: an intrusive list through the awaiters, so that parking
    // and unparking cost the same however many waits an owner has.
    Detail::FrameWaiter* firstWait = nullptr;
    size_t waitCount = 0;
};

}  // namespace Engine
