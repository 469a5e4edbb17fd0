#pragma once
// The event system's index of registered entities by instance id, so that a registration and its
// removal (once per entity life, on every churn of the game) cost one multiply and a short probe.
// Instance ids of one second are consecutive counters; the multiplicative hash spreads them, and the
// ids of other seconds, evenly over the table (keeping runs of them together, as the dependant maps
// do, measured no faster here, even for 100,000 timers). The table never shrinks, so a game that
// holds its working set of entities registers them without allocating.
// Does not own the entities. Main thread only.

#include <cstddef>
#include <cstdint>

#include "runtime/core/ProbeTable.h"

namespace ET {

class Entity;

class EntityIndex {
public:
    [[nodiscard]] size_t size() const { return table.size(); }

    [[nodiscard]] Entity* Find(int64_t id) const { return table.Find(id); }

    // Adds the pair (`entity` is never null); false, and no change, when the id is indexed already.
    [[gnu::always_inline]] bool Insert(int64_t id, Entity* entity) { return table.Insert(id, entity); }

    // Removes the id if it is indexed under exactly this entity (any entity when `entity` is null);
    // returns the entity removed, or null.
    [[gnu::always_inline]] Entity* Erase(int64_t id, const Entity* entity = nullptr) {
        return table.EraseIf(id, [entity](Entity* held) { return !entity || held == entity; });
    }

    // Calls `visit(entity)` for every indexed entity, in no particular order.
    template <class Visit>
    void ForEach(Visit visit) const {
        table.ForEach([&](int64_t, Entity* entity) { visit(entity); });
    }

private:
    ProbeTable<int64_t, Entity*, FibonacciHome> table;
};

}  // namespace ET
