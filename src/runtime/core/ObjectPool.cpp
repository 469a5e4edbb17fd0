#include "runtime/core/ObjectPool.h"

#include "runtime/entity/Entity.h"

namespace ET {

// Both pools live for the process, past static destruction.
ObjectPool* ObjectPool::instance = nullptr;

ObjectPool& ObjectPool::Make() {
    if (!instance) instance = new ObjectPool();
    return *instance;
}

void ObjectPool::Grow(uint32_t serial) {
    if (serial >= pool.size()) pool.resize(serial + 1);
}

Ref<Entity> ObjectPool::Fetch(const Type& type) {
    return FetchFor<Entity>(type);
}

Ref<Entity> ObjectPool::FetchNew(const Type& type) {
    if (!type.Is(TypeFlag::Entity)) return nullptr;
    Ref<Object> made = type.CreateInstance();
    return Ref<Entity>(static_cast<Entity*>(made.get()));
}

// Each entity waits here once: Dispose recycles it once, and a pooled entity cannot be placed (and
// so disposed again) before it is fetched.
void ObjectPool::Recycle(Entity* entity) {
    RecycleFor(entity);
}

// Indexed afresh after each release: an entity freed here may recycle into the pool.
void ObjectPool::Dispose() {
    for (size_t i = 0; i < pool.size(); ++i) {
        while (!pool[i].Empty()) {
            Ref<Entity> entity = pool[i].Take();
            entity->pooled = false;
        }
    }
    pool.clear();
}

size_t ObjectPool::Count(const Type& type) const {
    return type.Serial() < pool.size() ? pool[type.Serial()].Count() : 0;
}

std::vector<Entity*> ObjectPool::Pooled(const Type& type) const {
    std::vector<Entity*> entities;
    if (type.Serial() >= pool.size()) return entities;
    pool[type.Serial()].ForEach([&](const Ref<Entity>& entity) { entities.push_back(entity.get()); });
    return entities;
}

BasePool* BasePool::instance = nullptr;

BasePool& BasePool::Make() {
    if (!instance) instance = new BasePool();
    return *instance;
}

void BasePool::Grow(uint32_t serial) {
    if (serial >= pool.size()) pool.resize(serial + 1);
}

BasePool::~BasePool() {
    Dispose();
}

void BasePool::Dispose() {
    for (Slot& slot : pool) {
        while (!slot.objects.Empty())
            slot.type->DeletePlain(slot.objects.Take());
    }
    pool.clear();
}

size_t BasePool::Count(const Type& type) const {
    return type.Serial() < pool.size() ? pool[type.Serial()].objects.Count() : 0;
}

}  // namespace ET
