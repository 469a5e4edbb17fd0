#pragma once
// The two halves of an entity's registration with an event system, inline: every entity registers
// when it joins its first domain and leaves when it is disposed, and the tree setters that do so
// (in the entity's own source) save two calls per entity life by having them inlined.

#include "runtime/core/Exceptions.h"
#include "runtime/entity/Entity.h"
#include "runtime/event/EventSystem.h"

namespace ET {

[[gnu::always_inline]] inline const TypeSystems::OneTypeSystems* EventSystem::Register(Entity* component) {
    if (!allEntities.Insert(component->InstanceId(), component)) [[unlikely]]
        throw DuplicateKeyException::ForKey(component->InstanceId());
    component->indexed = true;
    component->indexedBy = serial;
    component->registration = ++registrations;
    // A class without systems has no queue to join.
    TypeSystems::OneTypeSystems* one = typeSystems->GetOneTypeSystems(component->GetType());
    if (one) [[unlikely]]
        Enqueue(component, *one);
    return one;
}

[[gnu::always_inline]] inline void EventSystem::Unregister(Entity* component) {
    Entity* removed = allEntities.Erase(component->InstanceId());
    if (removed) removed->indexed = false;
    // Compared first, so that the usual case does not read back the flag it has just written through
    // another pointer (the read would wait for the index lookup).
    if (removed != component && component->indexed) [[unlikely]]
        Unindex(component);  // registered with a system retired since
}

}  // namespace ET
