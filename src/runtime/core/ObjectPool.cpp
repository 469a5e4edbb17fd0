#include "runtime/core/ObjectPool.h"

#include "runtime/entity/Entity.h"

namespace ET {

ObjectPool& ObjectPool::Instance() {
    static ObjectPool* instance = new ObjectPool();  // lives for the process, past static destruction
    return *instance;
}

Ref<Entity> ObjectPool::Fetch(const Type& type) {
    if (type.Serial() < pool.size() && !pool[type.Serial()].Empty()) {
        Ref<Entity> entity = pool[type.Serial()].Dequeue();
        entity->pooled = false;
        return entity;
    }
    if (!type.Is(TypeFlag::Entity)) return nullptr;
    Ref<Object> made = type.CreateInstance();
    return Ref<Entity>(static_cast<Entity*>(made.get()));
}

// Each entity waits here once: Dispose recycles it once, and a pooled entity cannot be placed (and
// so disposed again) before it is fetched.
void ObjectPool::Recycle(Entity* entity) {
    if (entity->pooled) return;
    entity->pooled = true;
    uint32_t serial = entity->GetType().Serial();
    if (serial >= pool.size()) pool.resize(serial + 1);
    pool[serial].Enqueue(Ref<Entity>(entity));
}

// Indexed afresh after each release: an entity freed here may recycle into the pool.
void ObjectPool::Dispose() {
    for (size_t i = 0; i < pool.size(); ++i) {
        while (!pool[i].Empty()) {
            Ref<Entity> entity = pool[i].Dequeue();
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
    const auto& queue = pool[type.Serial()];
    for (size_t i = 0; i < queue.Count(); ++i)
        entities.push_back(queue[i].get());
    return entities;
}

BasePool& BasePool::Instance() {
    static BasePool* instance = new BasePool();
    return *instance;
}

BasePool::~BasePool() {
    Dispose();
}

void* BasePool::Fetch(const Type& type) {
    if (type.Serial() < pool.size() && !pool[type.Serial()].queue.Empty())
        return pool[type.Serial()].queue.Dequeue();
    return type.NewPlain();
}

void BasePool::Recycle(const Type& type, void* object) {
    if (!object) return;
    if (type.Serial() >= pool.size()) pool.resize(type.Serial() + 1);
    Slot& slot = pool[type.Serial()];
    slot.type = &type;
    slot.queue.Enqueue(object);
}

void BasePool::Dispose() {
    for (Slot& slot : pool) {
        while (!slot.queue.Empty())
            slot.type->DeletePlain(slot.queue.Dequeue());
    }
    pool.clear();
}

size_t BasePool::Count(const Type& type) const {
    return type.Serial() < pool.size() ? pool[type.Serial()].queue.Count() : 0;
}

}  // namespace ET
