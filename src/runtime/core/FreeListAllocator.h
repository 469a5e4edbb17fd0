#pragma once
// An allocator for node-based containers (std::map, std::list) that recycles freed nodes through a
// free list per node size instead of returning them to the heap, so a container that keeps
// inserting and erasing reaches a working size and then allocates nothing. Main thread only.

#include <cstddef>
#include <new>

namespace ET {

namespace detail {

template <size_t Size, size_t Align>
class NodeFreeList {
public:
    static void* Pop() {
        if (Node* node = head) {
            head = node->next;
            return node;
        }
        return ::operator new(BlockSize, std::align_val_t(BlockAlign));
    }
    static void Push(void* p) {
        auto* node = static_cast<Node*>(p);
        node->next = head;
        head = node;
    }

private:
    struct Node {
        Node* next;
    };
    static constexpr size_t BlockSize = Size < sizeof(Node) ? sizeof(Node) : Size;
    // A node of one cache line starts on one, so that reading it costs a single line.
    static constexpr size_t BlockAlign =
        BlockSize == 64 ? 64 : (Align < alignof(Node) ? alignof(Node) : Align);
    static inline Node* head = nullptr;
};

}  // namespace detail

template <class T>
struct FreeListAllocator {
    using value_type = T;

    FreeListAllocator() noexcept = default;
    template <class U>
    FreeListAllocator(const FreeListAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n == 1) return static_cast<T*>(detail::NodeFreeList<sizeof(T), alignof(T)>::Pop());
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n == 1) {
            detail::NodeFreeList<sizeof(T), alignof(T)>::Push(p);
        } else {
            ::operator delete(p, std::align_val_t(alignof(T)));
        }
    }

    friend bool operator==(const FreeListAllocator&, const FreeListAllocator&) { return true; }
};

}  // namespace ET
