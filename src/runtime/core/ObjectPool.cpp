/*
 * Both pools reuse an object before making one, keyed by the address of the class descriptor, so
 * an object goes back out only for its exact class. Entity::Dispose feeds the entity queues, and
 * the entity tree's emptied maps and sets pass through the plain queues. Neither pool resets what
 * it keeps: Entity::Create sets up a fetched entity again, and containers arrive already cleared.
 */
#include "runtime/core/ObjectPool.h"

#include "runtime/entity/Entity.h"

namespace ET {

ObjectPool& ObjectPool::Instance() {
    static ObjectPool* instance = new ObjectPool();  // lives for the process, past static destruction
    return *instance;
}

Ref<Entity> ObjectPool::Fetch(const Type& type) {
    auto it = pool.find(&type);
    // A robin_map iterator gives only const access through it->second, so the dequeue has to go
    // through it.value().
    if (it != pool.end() && !it->second.Empty()) return it.value().Dequeue();
    if (!type.Is(TypeFlag::Entity)) return nullptr;
    Ref<Object> made = type.CreateInstance();
    return Ref<Entity>(static_cast<Entity*>(made.get()));
}

void ObjectPool::Recycle(Entity* entity) {
    pool[&entity->GetType()].Enqueue(Ref<Entity>(entity));
}

void ObjectPool::Dispose() {
    pool.clear();
}

size_t ObjectPool::Count(const Type& type) const {
    auto it = pool.find(&type);
    return it == pool.end() ? 0 : it->second.Count();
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
    // The queues hold untyped pointers, so only the descriptor used as the key knows how to delete
    // them.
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
