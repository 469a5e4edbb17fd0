#pragma once
// An open-addressing table of small plain pairs: linear probing, backward-shift erasure (no
// tombstones), at most half full, its storage aligned to cache lines and never shrunk, so a table
// that holds its working set adds and removes without allocating. A slot is empty while its value is
// `V{}`, so `V{}` is never stored (a null pointer, or a position counted from 1).
//
// Where a key's home slot lies is the `Home` policy's choice: `Home{}(key, bits)` returns a number
// whose low `bits` bits name the slot in a table of 2^bits. The ids of the runtime are counters, and
// an entity tree adds and removes them in runs; `RunHome` keeps each run of four consecutive keys in
// one cache line and spreads the runs over the table, so in a table far larger than the cache such a
// run costs one miss where a fully mixed hash costs four.
// Does not own what the values point at. Main thread only.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace ET {

// A 64-bit mix, so that keys differing only in high bits (ids of different seconds) spread over the
// low bits that an open-addressing table indexes by.
struct MixHash {
    size_t operator()(uint64_t x) const noexcept {
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdull;
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ull;
        x ^= x >> 33;
        return static_cast<size_t>(x);
    }
    size_t operator()(int64_t x) const noexcept { return (*this)(static_cast<uint64_t>(x)); }
    template <class P>
    size_t operator()(P* p) const noexcept {
        return (*this)(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
    }
};

// Keys with nothing to keep together: the table takes the low bits of the mix.
struct MixHome {
    template <class K>
    size_t operator()(const K& key, unsigned) const noexcept {
        return MixHash{}(key);
    }
};

// Keys that come in runs of consecutive counters. A table that fits the nearer caches takes the
// fully mixed hash, which keeps its probes short; in a larger one, where each slot looked at is
// likely a miss, the two low bits place the key inside a group of four slots (one cache line) and the
// mix of the rest places the group, so a run of keys added or removed in order costs a miss per four.
template <class Mix>
struct RunHome {
    static constexpr unsigned RunBits = 2;
    // From this table size on (2^14 slots, 256 KiB of 16-byte slots) runs are kept together.
    static constexpr unsigned RunsFrom = 14;
    size_t operator()(uint64_t key, unsigned bits) const noexcept {
        if (bits < RunsFrom) return size_t(Mix{}(key) >> (64 - bits));
        const size_t group = size_t(Mix{}(key >> RunBits) >> (64 - (bits - RunBits)));
        return group << RunBits | size_t(key & ((uint64_t(1) << RunBits) - 1));
    }
    size_t operator()(int64_t key, unsigned bits) const noexcept { return (*this)(uint64_t(key), bits); }
};

// The multiplicative (Fibonacci) hash of the whole key: one multiply, whose high bits spread
// consecutive keys evenly over the table.
struct FibonacciHome {
    size_t operator()(uint64_t key, unsigned bits) const noexcept {
        return size_t((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    }
    size_t operator()(int64_t key, unsigned bits) const noexcept { return (*this)(uint64_t(key), bits); }
};

template <class K, class V, class Home>
class ProbeTable {
    static_assert(std::is_trivially_copyable_v<K> && std::is_trivially_copyable_v<V>);

public:
    struct Slot {
        K key;
        V value;
    };

    ProbeTable() = default;
    ProbeTable(const ProbeTable& other) { CopyFrom(other); }
    ProbeTable(ProbeTable&& other) noexcept { Steal(other); }
    ProbeTable& operator=(const ProbeTable& other) {
        if (this != &other) {
            ProbeTable copy(other);  // may throw: this table is unchanged then
            Free(slots);
            Steal(copy);
        }
        return *this;
    }
    ProbeTable& operator=(ProbeTable&& other) noexcept {
        if (this != &other) {
            Free(slots);
            Steal(other);
        }
        return *this;
    }
    ~ProbeTable() { Free(slots); }

    [[nodiscard]] size_t size() const { return count; }

    // The value under `key`, or V{}.
    [[nodiscard]] V Find(const K& key) const {
        const Slot* slot = SlotOf(key);
        return slot ? slot->value : V{};
    }

    // Adds the pair (`value` must not be V{}); false, and no change, when the key is present.
    [[gnu::always_inline]] bool Insert(const K& key, V value) {
        if ((count + 1) * 2 > capacity) [[unlikely]]
            Grow(capacity ? capacity * 2 : MinCapacity);
        size_t at = HomeOf(key);
        for (; slots[at].value != V{}; at = (at + 1) & mask) {
            if (slots[at].key == key) return false;
        }
        slots[at] = Slot{key, value};
        ++count;
        return true;
    }

    // Replaces the value of a present key; false when the key is absent.
    bool Assign(const K& key, V value) {
        if (Slot* slot = SlotOf(key)) {
            slot->value = value;
            return true;
        }
        return false;
    }

    // Removes the key when `matches(value)` holds; returns the value removed, or V{}.
    template <class Pred>
    [[gnu::always_inline]] V EraseIf(const K& key, Pred matches) {
        Slot* slot = SlotOf(key);
        if (!slot || !matches(slot->value)) return V{};
        const V held = slot->value;
        ShiftBack(size_t(slot - slots));
        --count;
        return held;
    }
    [[gnu::always_inline]] V Erase(const K& key) {
        return EraseIf(key, [](const V&) { return true; });
    }

    // Room for `n` keys without growing.
    void Reserve(size_t n) {
        size_t wanted = capacity ? capacity : MinCapacity;
        while (wanted < n * 2)
            wanted *= 2;
        if (wanted > capacity) Grow(wanted);
    }

    // Empties the table and keeps its storage.
    void Clear() {
        if (count == 0) return;
        std::memset(static_cast<void*>(slots), 0, capacity * sizeof(Slot));
        count = 0;
    }

    // Calls `visit(key, value)` for every pair, in no particular order.
    template <class Visit>
    void ForEach(Visit visit) const {
        for (size_t i = 0; i < capacity; ++i) {
            if (slots[i].value != V{}) visit(slots[i].key, slots[i].value);
        }
    }

private:
    static constexpr size_t MinCapacity = 64;
    static constexpr std::align_val_t LineAlign{64};

    [[nodiscard]] size_t HomeOf(const K& key) const { return Home{}(key, bits) & mask; }

    [[nodiscard]] Slot* SlotOf(const K& key) const {
        if (!slots) return nullptr;
        for (size_t at = HomeOf(key);; at = (at + 1) & mask) {
            Slot& slot = slots[at];
            if (slot.value == V{}) return nullptr;
            if (slot.key == key) return &slot;
        }
    }

    // Closes the hole at `at`: each later entry of the run moves back into it unless the hole lies
    // before its home slot (cyclically), so every entry stays reachable from its home.
    void ShiftBack(size_t at) {
        size_t hole = at;
        for (size_t next = (hole + 1) & mask; slots[next].value != V{}; next = (next + 1) & mask) {
            const size_t home = HomeOf(slots[next].key);
            const bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
            if (movable) {
                slots[hole] = slots[next];
                hole = next;
            }
        }
        slots[hole] = Slot{K{}, V{}};
    }

    static Slot* Allocate(size_t n) {
        void* raw = ::operator new(n * sizeof(Slot), LineAlign);
        std::memset(raw, 0, n * sizeof(Slot));
        return static_cast<Slot*>(raw);
    }
    static void Free(Slot* table) {
        if (table) ::operator delete(static_cast<void*>(table), LineAlign);
    }

    void CopyFrom(const ProbeTable& other) {
        if (!other.slots) return;
        slots = Allocate(other.capacity);
        std::memcpy(static_cast<void*>(slots), other.slots, other.capacity * sizeof(Slot));
        capacity = other.capacity;
        mask = other.mask;
        bits = other.bits;
        count = other.count;
    }
    void Steal(ProbeTable& other) noexcept {
        slots = std::exchange(other.slots, nullptr);
        capacity = std::exchange(other.capacity, 0);
        mask = std::exchange(other.mask, 0);
        bits = std::exchange(other.bits, 0);
        count = std::exchange(other.count, 0);
    }

    [[gnu::noinline]] void Grow(size_t newCapacity) {
        Slot* fresh = Allocate(newCapacity);  // may throw: the table is unchanged then
        Slot* old = slots;
        const size_t oldCapacity = capacity;
        slots = fresh;
        capacity = newCapacity;
        mask = newCapacity - 1;
        bits = unsigned(__builtin_ctzll(newCapacity));
        for (size_t i = 0; i < oldCapacity; ++i) {
            if (old[i].value == V{}) continue;
            size_t at = HomeOf(old[i].key);
            while (slots[at].value != V{})
                at = (at + 1) & mask;
            slots[at] = old[i];
        }
        Free(old);
    }

    Slot* slots = nullptr;
    size_t capacity = 0;
    size_t mask = 0;
    unsigned bits = 0;
    size_t count = 0;
};

}  // namespace ET
