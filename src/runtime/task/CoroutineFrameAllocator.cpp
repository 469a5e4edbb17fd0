#include "runtime/task/CoroutineFrameAllocator.h"

#include <array>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TESSEL_FRAME_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSEL_FRAME_POISONING 1
#endif
#endif

#ifdef TESSEL_FRAME_POISONING
#include <sanitizer/asan_interface.h>
#endif

namespace ET {

namespace {

// Idle blocks are poisoned under AddressSanitizer, so a use of a finished frame is reported even
// though its memory was never returned to the heap.
void Poison(void* block, size_t size) {
#ifdef TESSEL_FRAME_POISONING
    ASAN_POISON_MEMORY_REGION(block, size);
#else
    (void)block;
    (void)size;
#endif
}

void Unpoison(void* block, size_t size) {
#ifdef TESSEL_FRAME_POISONING
    ASAN_UNPOISON_MEMORY_REGION(block, size);
#else
    (void)block;
    (void)size;
#endif
}

constexpr size_t ClassCount = CoroutineFrameAllocator::MaxPooledSize / CoroutineFrameAllocator::ClassStep;
constexpr size_t RetainedBytesPerClass = size_t(1) << 20;

constexpr size_t BlockSize(size_t index) {
    return (index + 1) * CoroutineFrameAllocator::ClassStep;
}

constexpr size_t ClassIndex(size_t size) {
    return (size + CoroutineFrameAllocator::ClassStep - 1) / CoroutineFrameAllocator::ClassStep - 1;
}

// The idle blocks of one size, as a stack of addresses kept outside the blocks: the blocks stay
// fully poisoned, and the leak checker still sees them as held.
struct SizeClass {
    void** blocks = nullptr;
    size_t count = 0;
    size_t capacity = 0;

    bool Push(void* block) noexcept {
        if (count == capacity) {
            const size_t grown = capacity ? capacity * 2 : 16;
            auto** larger = static_cast<void**>(std::realloc(blocks, grown * sizeof(void*)));
            if (!larger) return false;
            blocks = larger;
            capacity = grown;
        }
        blocks[count++] = block;
        return true;
    }
};

// Trivially destructible, so it is usable from the first static initializer to the last static
// destructor; `Releaser` empties it at exit and from then on blocks bypass it.
struct FreeLists {
    std::array<SizeClass, ClassCount> classes{};
    uint64_t allocations = 0;
    uint64_t heapAllocations = 0;
    size_t cachedBlocks = 0;
    bool closed = false;

    void ReleaseAll() noexcept {
        closed = true;
        for (size_t i = 0; i < ClassCount; ++i) {
            SizeClass& sizeClass = classes[i];
            for (size_t k = 0; k < sizeClass.count; ++k) {
                Unpoison(sizeClass.blocks[k], BlockSize(i));
                ::operator delete(sizeClass.blocks[k]);
            }
            std::free(sizeClass.blocks);
            sizeClass = SizeClass();
        }
        cachedBlocks = 0;
    }
};

constinit FreeLists lists{};

struct Releaser {
    ~Releaser() { lists.ReleaseAll(); }
};
Releaser releaser;

}  // namespace

void* CoroutineFrameAllocator::Allocate(size_t size) {
    if (size == 0) size = 1;
    ++lists.allocations;
    if (size > MaxPooledSize || lists.closed) {
        ++lists.heapAllocations;
        return ::operator new(size);
    }
    const size_t index = ClassIndex(size);
    SizeClass& sizeClass = lists.classes[index];
    if (sizeClass.count == 0) {
        ++lists.heapAllocations;
        return ::operator new(BlockSize(index));
    }
    void* block = sizeClass.blocks[--sizeClass.count];
    --lists.cachedBlocks;
    Unpoison(block, BlockSize(index));
    return block;
}

void CoroutineFrameAllocator::Deallocate(void* block, size_t size) noexcept {
    if (!block) return;
    if (size == 0) size = 1;
    if (size > MaxPooledSize || lists.closed) {
        ::operator delete(block);
        return;
    }
    const size_t index = ClassIndex(size);
    SizeClass& sizeClass = lists.classes[index];
    if (sizeClass.count * BlockSize(index) >= RetainedBytesPerClass || !sizeClass.Push(block)) {
        ::operator delete(block);
        return;
    }
    ++lists.cachedBlocks;
    Poison(block, BlockSize(index));
}

uint64_t CoroutineFrameAllocator::Allocations() noexcept {
    return lists.allocations;
}

uint64_t CoroutineFrameAllocator::HeapAllocations() noexcept {
    return lists.heapAllocations;
}

size_t CoroutineFrameAllocator::CachedBlocks() noexcept {
    return lists.cachedBlocks;
}

}  // namespace ET
