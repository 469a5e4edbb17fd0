#pragma once
// A first-in first-out queue on a growable ring buffer. It never shrinks, so a queue that is drained
// and refilled every frame allocates nothing once it has reached its working size. Taking from an
// empty queue fails with InvalidOperationException ("Queue empty."), as the platform's queue does.
// Main thread only.

#include <cstddef>
#include <memory>
#include <utility>

#include "runtime/core/Exceptions.h"

namespace ET {

template <class T>
class RingQueue {
public:
    RingQueue() = default;
    RingQueue(const RingQueue&) = delete;
    RingQueue& operator=(const RingQueue&) = delete;
    RingQueue(RingQueue&& other) noexcept { swap(other); }
    RingQueue& operator=(RingQueue&& other) noexcept {
        swap(other);
        return *this;
    }
    ~RingQueue() { Clear(); }

    [[nodiscard]] bool Empty() const { return count == 0; }
    [[nodiscard]] size_t Count() const { return count; }

    void Enqueue(T value) {
        if (count == capacity) [[unlikely]]
            Grow();
        std::construct_at(&slots[(head + count) & (capacity - 1)].value, std::move(value));
        ++count;
    }

    // Makes room for `n` elements in all, so that enqueuing up to that count cannot fail.
    void Reserve(size_t n) {
        while (capacity < n)
            Grow();
    }

    [[nodiscard]] T& Peek() {
        CheckNotEmpty();
        return slots[head].value;
    }

    T Dequeue() {
        CheckNotEmpty();
        return TakeFront();
    }

    // Drops the elements from position n on, newest first; each is destroyed after it has left the
    // queue, as with Clear. An element whose destruction enqueues again would have its newcomer
    // dropped with it, so callers truncate spent (moved-from) elements.
    void Truncate(size_t n) {
        while (count > n) {
            --count;
            Slot& slot = slots[(head + count) & (capacity - 1)];
            T value = std::move(slot.value);
            std::destroy_at(&slot.value);
        }
    }

    // The element at position i from the oldest.
    [[nodiscard]] T& operator[](size_t i) { return slots[(head + i) & (capacity - 1)].value; }
    [[nodiscard]] const T& operator[](size_t i) const { return slots[(head + i) & (capacity - 1)].value; }

    // Each element is destroyed after it has left the queue, so whatever its destructor does to
    // this queue finds it consistent.
    void Clear() {
        while (count)
            TakeFront();
        head = 0;
    }

    void swap(RingQueue& other) noexcept {
        std::swap(slots, other.slots);
        std::swap(capacity, other.capacity);
        std::swap(head, other.head);
        std::swap(count, other.count);
    }

private:
    T TakeFront() {
        T value = std::move(slots[head].value);
        std::destroy_at(&slots[head].value);
        head = (head + 1) & (capacity - 1);
        --count;
        return value;
    }

    // The checks stay small enough to inline into every take; the failure and the growth are out of
    // line, off the hot path.
    void CheckNotEmpty() const {
        if (count == 0) [[unlikely]]
            ThrowEmpty();
    }
    [[noreturn, gnu::noinline, gnu::cold]] static void ThrowEmpty() {
        throw InvalidOperationException("Queue empty.");
    }

    union Slot {
        Slot() {}
        ~Slot() {}
        T value;
    };

    [[gnu::noinline]] void Grow() {
        size_t newCapacity = capacity ? capacity * 2 : 16;
        std::unique_ptr<Slot[]> grown(new Slot[newCapacity]);
        for (size_t i = 0; i < count; ++i) {
            Slot& from = slots[(head + i) & (capacity - 1)];
            std::construct_at(&grown[i].value, std::move(from.value));
            std::destroy_at(&from.value);
        }
        slots = std::move(grown);
        capacity = newCapacity;
        head = 0;
    }

    std::unique_ptr<Slot[]> slots;
    size_t capacity = 0;
    size_t head = 0;
    size_t count = 0;
};

}  // namespace ET
