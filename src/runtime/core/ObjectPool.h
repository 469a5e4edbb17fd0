#pragma once
// The two object pools that keep the entity tree allocation-free in the steady state.
//
// `ObjectPool` recycles entities: one first-in first-out queue per concrete class, unbounded; the
// pool holds strong references to what it keeps. An entity waits in it at most once, marked pooled
// until it is fetched again (or the pool is disposed); meanwhile it cannot be placed in the tree. `BasePool`
// does the same for plain objects, chiefly the containers of the entity tree and the value lists of the
// runtime's multimaps; it owns what it holds and frees it on `Dispose`. Both are process-wide, created on
// first use, main thread only.

#include <cstdint>
#include <vector>

#include "runtime/core/Interfaces.h"
#include "runtime/core/Object.h"
#include "runtime/core/PoolQueue.h"
#include "runtime/core/Type.h"

namespace ET {

class Entity;

class ObjectPool final : public IDisposable {
public:
    static ObjectPool& Instance() {
        if (instance) [[likely]]
            return *instance;
        return Make();
    }

    // The oldest pooled entity of exactly this class, else a new one made with the parameterless
    // constructor; null when the class is not an entity or cannot be made.
    [[nodiscard]] Ref<Entity> Fetch(const Type& type);
    template <class T>
    [[nodiscard]] Ref<T> Fetch() {
        return Ref<T>(static_cast<T*>(Fetch(TypeOf<T>()).get()));
    }
    void Recycle(Entity* entity);
    void Dispose() override;

    [[nodiscard]] size_t Count(const Type& type) const;
    // The entities of exactly this class that wait here, oldest first.
    [[nodiscard]] std::vector<Entity*> Pooled(const Type& type) const;

private:
    friend class Entity;
    ObjectPool() = default;
    [[gnu::noinline]] static ObjectPool& Make();
    [[gnu::noinline]] void Grow(uint32_t serial);

    // The entity path's own forms of Fetch and Recycle, inlined where Entity is complete (the template
    // parameter defers their bodies until then).
    template <class E>
    Ref<Entity> FetchFor(const Type& type) {
        uint32_t serial = type.Serial();
        if (serial < pool.size() && !pool[serial].Empty()) {
            Ref<Entity> entity = pool[serial].Take();
            static_cast<E*>(entity.get())->pooled = false;
            return entity;
        }
        return FetchNew(type);
    }
    template <class E>
    void RecycleFor(E* entity) {
        if (entity->pooled) return;
        entity->pooled = true;
        uint32_t serial = entity->GetType().Serial();
        if (serial >= pool.size()) [[unlikely]]
            Grow(serial);
        pool[serial].Put(Ref<Entity>(entity));
    }
    [[nodiscard]] Ref<Entity> FetchNew(const Type& type);

    static ObjectPool* instance;
    // By the class's serial number.
    std::vector<PoolQueue<Ref<Entity>>> pool;
};

class BasePool final : public IDisposable {
public:
    static BasePool& Instance() {
        if (instance) [[likely]]
            return *instance;
        return Make();
    }
    ~BasePool() override;

    // An object of the class: the oldest pooled one, else a new one. The caller owns it until it
    // hands it back with Recycle. Null for classes that cannot be made without arguments.
    [[nodiscard]] void* Fetch(const Type& type) {
        uint32_t serial = type.Serial();
        if (serial < pool.size()) {
            if (void* oldest = pool[serial].objects.Take()) return oldest;
        }
        return type.NewPlain();
    }
    template <class T>
    [[nodiscard]] T* Fetch() {
        return static_cast<T*>(Fetch(TypeOf<T>()));
    }
    // Takes the object back as it is: callers clear containers before they recycle them.
    void Recycle(const Type& type, void* object) {
        if (!object) return;
        uint32_t serial = type.Serial();
        if (serial >= pool.size()) [[unlikely]]
            Grow(serial);
        Slot& slot = pool[serial];
        slot.type = &type;
        slot.objects.Put(object);
    }
    template <class T>
    void Recycle(T* object) {
        Recycle(TypeOf<T>(), object);
    }
    // Frees every pooled object.
    void Dispose() override;

    [[nodiscard]] size_t Count(const Type& type) const;

private:
    BasePool() = default;
    [[gnu::noinline]] static BasePool& Make();
    [[gnu::noinline]] void Grow(uint32_t serial);

    static BasePool* instance;
    // The objects of one class, with the class that frees them.
    struct Slot {
        const Type* type = nullptr;
        PoolQueue<void*> objects;
    };
    // By the class's serial number.
    std::vector<Slot> pool;
};

struct PoolHelper {
    template <class T>
    static T* Fetch(BasePool& pool) {
        return pool.Fetch<T>();
    }
};

}  // namespace ET
