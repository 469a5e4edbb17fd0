#pragma once
// The event system's index of registered entities by instance id: an open-addressing table with
// linear probing and backward-shift erasure, so that a registration and its removal (once per entity
// life, on every churn of the game) cost one multiply and a short probe, with no tombstones left
// behind. Instance ids of one second are consecutive counters; the multiplicative hash spreads them,
// and the id of another second, over the table. Id 0 (never given by the generator, but a caller may
// set it) has a slot of its own, since an empty slot is marked by id 0. The table never shrinks, so a
// game that holds its working set of entities registers them without allocating.
// Does not own the entities. Main thread only.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace ET {

class Entity;

class EntityIndex {
public:
    struct Slot {
        int64_t id = 0;
        Entity* entity = nullptr;
    };

    [[nodiscard]] size_t size() const { return count; }

    [[nodiscard]] Entity* Find(int64_t id) const {
        if (id == 0) return zero.entity;
        if (!slots) return nullptr;
        for (size_t at = Home(id);; at = (at + 1) & mask) {
            const Slot& slot = slots[at];
            if (slot.id == id) return slot.entity;
            if (slot.id == 0) return nullptr;
        }
    }

    // Adds the pair; false (and no change) when the id is indexed already.
    [[gnu::always_inline]] bool Insert(int64_t id, Entity* entity) {
        if (id == 0) {
            if (zero.entity) return false;
            zero.entity = entity;
            ++count;
            return true;
        }
        if ((count + 1) * 2 > capacity) [[unlikely]]
            Grow();
        size_t at = Home(id);
        for (; slots[at].id != 0; at = (at + 1) & mask) {
            if (slots[at].id == id) return false;
        }
        slots[at] = Slot{id, entity};
        ++count;
        return true;
    }

    // Removes the id if it is indexed under exactly this entity (any entity when `entity` is null);
    // returns the entity removed, or null.
    [[gnu::always_inline]] Entity* Erase(int64_t id, const Entity* entity = nullptr) {
        if (id == 0) {
            Entity* held = zero.entity;
            if (!held || (entity && held != entity)) return nullptr;
            zero.entity = nullptr;
            --count;
            return held;
        }
        if (!slots) return nullptr;
        size_t at = Home(id);
        for (; slots[at].id != id; at = (at + 1) & mask) {
            if (slots[at].id == 0) return nullptr;
        }
        Entity* held = slots[at].entity;
        if (entity && held != entity) return nullptr;
        ShiftBack(at);
        --count;
        return held;
    }

    // Calls `visit(entity)` for every indexed entity, in no particular order.
    template <class Visit>
    void ForEach(Visit visit) const {
        if (zero.entity) visit(zero.entity);
        for (size_t i = 0; i < capacity; ++i) {
            if (slots[i].id != 0) visit(slots[i].entity);
        }
    }

private:
    [[nodiscard]] size_t Home(int64_t id) const {
        return size_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> shift);
    }

    // Closes the hole at `at`: each later entry of the run moves back into it unless the hole lies
    // before its home slot (cyclically), so every entry stays reachable from its home.
    void ShiftBack(size_t at) {
        size_t hole = at;
        for (size_t next = (hole + 1) & mask; slots[next].id != 0; next = (next + 1) & mask) {
            size_t home = Home(slots[next].id);
            bool movable = hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
            if (movable) {
                slots[hole] = slots[next];
                hole = next;
            }
        }
        slots[hole] = Slot{};
    }

    [[gnu::noinline]] void Grow() {
        size_t newCapacity = capacity ? capacity * 2 : 64;
        std::unique_ptr<Slot[]> old = std::move(slots);
        size_t oldCapacity = capacity;
        slots = std::make_unique<Slot[]>(newCapacity);
        capacity = newCapacity;
        mask = newCapacity - 1;
        shift = 64 - unsigned(__builtin_ctzll(newCapacity));
        for (size_t i = 0; i < oldCapacity; ++i) {
            if (old[i].id == 0) continue;
            size_t at = Home(old[i].id);
            while (slots[at].id != 0)
                at = (at + 1) & mask;
            slots[at] = old[i];
        }
    }

    std::unique_ptr<Slot[]> slots;
    size_t capacity = 0;
    size_t mask = 0;
    unsigned shift = 64;
    size_t count = 0;
    Slot zero;
};

}  // namespace ET
