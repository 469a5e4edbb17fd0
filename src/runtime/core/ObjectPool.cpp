#include "runtime/core/ObjectPool.h"

#include "runtime/entity/Entity.h"

namespace ET {

ObjectPool& ObjectPool::Instance() {
    static ObjectPool* instance = new ObjectPool();  // lives for the process, past static destruction
    return *instance;
}

Ref<Entity> ObjectPool::Fetch(const Type& type) {
    auto it = pool.find(&type);
    if (it != pool.end() && !it->second.Empty()) {
        Ref<Entity> entity = it.value().Dequeue();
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
    pool[&entity->GetType()].Enqueue(Ref<Entity>(entity));
}

void ObjectPool::Dispose() {
    for (auto it = pool.begin(); it != pool.end(); ++it) {
        auto& queue = it.value();
        while (!queue.Empty())
            queue.Dequeue()->pooled = false;
    }
    pool.clear();
}

size_t ObjectPool::Count(const Type& type) const {
    auto it = pool.find(&type);
    return it == pool.end() ? 0 : it->second.Count();
}

std::vector<Entity*> ObjectPool::Pooled(const Type& type) const {
    std::vector<Entity*> entities;
    auto it = pool.find(&type);
    if (it == pool.end()) return entities;
    const auto& queue = it->second;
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
    auto it = pool.find(&type);
    if (it != pool.end() && !it->second.Empty()) return it.value().Dequeue();
    return type.NewPlain();
}

void BasePool::Recycle(const Type& type, void* object) {
    if (object) pool[&type].Enqueue(object);
}

void BasePool::Dispose() {
    for (auto it = pool.begin(); it != pool.end(); ++it) {
        auto& queue = it.value();
        while (!queue.Empty())
            it->first->DeletePlain(queue.Dequeue());
    }
    pool.clear();
}

size_t BasePool::Count(const Type& type) const {
    auto it = pool.find(&type);
    return it == pool.end() ? 0 : it->second.Count();
}

}  // namespace ET
