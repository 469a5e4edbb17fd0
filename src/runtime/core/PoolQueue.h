#pragma once
// The first-in first-out queue of one class in a pool: its oldest element is held apart from the
// ring buffer behind it, so an element handed back to an empty queue and taken again (the usual
// churn) touches no ring buffer, and a take reads one value. `T` is a pointer or a reference type
// whose default value means "nothing". Main thread only.

#include <cstddef>
#include <utility>

#include "runtime/core/RingQueue.h"

namespace ET {

template <class T>
class PoolQueue {
public:
    [[nodiscard]] bool Empty() const { return !oldest; }
    [[nodiscard]] size_t Count() const { return (oldest ? 1 : 0) + rest.Count(); }

    void Put(T value) {
        if (!oldest) {
            oldest = std::move(value);
        } else {
            rest.Enqueue(std::move(value));
        }
    }

    // The oldest element, or the default value when empty; the next oldest takes its place.
    T Take() {
        T taken = std::move(oldest);
        oldest = rest.Empty() ? T() : rest.Dequeue();
        return taken;
    }

    // Calls `visit(element)` for each element, oldest first.
    template <class Visit>
    void ForEach(Visit visit) const {
        if (!oldest) return;
        visit(oldest);
        for (size_t i = 0; i < rest.Count(); ++i)
            visit(rest[i]);
    }

private:
    T oldest{};
    RingQueue<T> rest;
};

}  // namespace ET
