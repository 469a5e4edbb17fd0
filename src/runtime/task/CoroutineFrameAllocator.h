#pragma once
// Storage for the frames of the runtime's coroutines (`ETTask`, `ETVoid`).
//
// A game starts and finishes a coroutine for nearly every wait, so frames are recycled instead of
// going back to the heap: sizes are rounded up to a class of 64-byte steps up to 4 KiB, and every
// class keeps a free list of the frames of that size that have finished. Once a game has reached its
// working set, starting a coroutine pops a block and finishing one pushes it back; neither touches
// the heap. Frames above 4 KiB come from the heap every time. Each class keeps at most 1 MiB of idle
// frames, so a burst does not pin its peak forever.
//
// The free lists are one process-wide set inside libtessel; they are released at exit, after which
// frames go straight to and from the heap. Main thread only: the lists are not locked.

#include <cstddef>
#include <cstdint>

namespace ET {

class CoroutineFrameAllocator {
public:
    static constexpr size_t ClassStep = 64;
    static constexpr size_t MaxPooledSize = 4096;

    // A block of at least `size` bytes, aligned for any frame.
    [[nodiscard]] static void* Allocate(size_t size);
    // Gives back a block from `Allocate`; `size` is the size it was asked for.
    static void Deallocate(void* block, size_t size) noexcept;

    // How many frames were allocated, and how many of those had to go to the heap (empty free list or
    // a frame above MaxPooledSize). A steady state shows up as the second number standing still.
    [[nodiscard]] static uint64_t Allocations() noexcept;
    [[nodiscard]] static uint64_t HeapAllocations() noexcept;
    // How many idle blocks the free lists hold, over all classes.
    [[nodiscard]] static size_t CachedBlocks() noexcept;
};

}  // namespace ET
