#pragma once
// The system kinds of the event system. A system class derives from one of the generic bases below
// (AwakeSystem<T>, UpdateSystem<T>, ...); each base implements its kind interface and ISystemType and
// carries ObjectSystemAttribute, so every system class is found by that attribute. Systems are
// stateless: one instance per class serves every entity of its class. Main thread only.

#include "runtime/core/Attributes.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Object.h"
#include "runtime/core/Type.h"

namespace ET {

class Entity;

// A queue system's run for an entity whose class is known to be `type` exactly, the class the
// system was written for: the queue pass has checked it, so the call skips the cast. `run` takes the
// system as the kind interface `kind`. The queue bases' Run is final, so both ways run the same
// operation.
struct KnownClassRun {
    const ET::Type* type = nullptr;
    const ET::Type* kind = nullptr;
    void (*run)(void* system, Entity* o) = nullptr;
};

class ISystemType {
public:
    virtual ~ISystemType() = default;
    // The entity class the system serves.
    [[nodiscard]] virtual const ET::Type& Type() const = 0;
    // The kind interface the system implements, e.g. TypeOf<IUpdateSystem>().
    [[nodiscard]] virtual const ET::Type& SystemType() const = 0;
    // This system seen as the kind interface `kind`, or null when it does not implement it. The
    // registry resolves it once per scan so that dispatch never casts.
    [[nodiscard]] virtual void* KindInterface(const ET::Type& kind) = 0;
    // The run without the cast, for the queue kinds; empty for the others.
    [[nodiscard]] virtual KnownClassRun RunForKnownClass() const { return {}; }
};

template <class... A>
class IAwakeSystem {
public:
    virtual ~IAwakeSystem() = default;
    virtual void Run(Entity* o, const A&... a) = 0;
};

class IUpdateSystem {
public:
    virtual ~IUpdateSystem() = default;
    virtual void Run(Entity* o) = 0;
};

class ILateUpdateSystem {
public:
    virtual ~ILateUpdateSystem() = default;
    virtual void Run(Entity* o) = 0;
};

class IFixUpdateSystem {
public:
    virtual ~IFixUpdateSystem() = default;
    virtual void Run(Entity* o) = 0;
};

class ILoadSystem {
public:
    virtual ~ILoadSystem() = default;
    virtual void Run(Entity* o) = 0;
};

class IDestroySystem {
public:
    virtual ~IDestroySystem() = default;
    virtual void Run(Entity* o) = 0;
};

class IDeserializeSystem {
public:
    virtual ~IDeserializeSystem() = default;
    virtual void Run(Entity* o) = 0;
};

class IAddComponentSystem {
public:
    virtual ~IAddComponentSystem() = default;
    virtual void Run(Entity* o, Entity* component) = 0;
};

class IGetComponentSystem {
public:
    virtual ~IGetComponentSystem() = default;
    virtual void Run(Entity* o, Entity* component) = 0;
};

namespace detail {

const Type& EntityTypeOf(Entity* o);

// The system's entity argument as a T; anything else is an invalid cast.
template <class T>
T* CastEntity(Entity* o) {
    const Type& type = EntityTypeOf(o);
    if (&type == &TypeOf<T>()) return static_cast<T*>(o);
    if (auto* t = dynamic_cast<T*>(o)) return t;
    throw InvalidCastException::Between(type.FullName(), TypeOf<T>().FullName());
}

}  // namespace detail

// The shared part of every system base: the served class, the kind and the attribute.
template <class T, class Kind>
class SystemBase : public Object, public ISystemType, public Kind {
public:
    static AttributeList Attributes() { return DeclareAttributes<SystemBase>(ObjectSystemAttribute{}); }

    [[nodiscard]] const ET::Type& Type() const override { return TypeOf<T>(); }
    [[nodiscard]] const ET::Type& SystemType() const override { return TypeOf<Kind>(); }
    [[nodiscard]] void* KindInterface(const ET::Type& kind) override {
        return &kind == &TypeOf<Kind>() ? static_cast<Kind*>(this) : nullptr;
    }
};

template <class T, class... A>
class AwakeSystem : public SystemBase<T, IAwakeSystem<A...>> {
public:
    void Run(Entity* o, const A&... a) override { Awake(detail::CastEntity<T>(o), a...); }
    virtual void Awake(T* self, A... a) = 0;
};

template <class T>
class UpdateSystem : public SystemBase<T, IUpdateSystem> {
public:
    void Run(Entity* o) final { Update(detail::CastEntity<T>(o)); }
    virtual void Update(T* self) = 0;

    [[nodiscard]] KnownClassRun RunForKnownClass() const final {
        return {&TypeOf<T>(), &TypeOf<IUpdateSystem>(), &RunKnown};
    }

private:
    static void RunKnown(void* system, Entity* o) {
        static_cast<UpdateSystem*>(static_cast<IUpdateSystem*>(system))->Update(static_cast<T*>(o));
    }
};

template <class T>
class LateUpdateSystem : public SystemBase<T, ILateUpdateSystem> {
public:
    void Run(Entity* o) final { LateUpdate(detail::CastEntity<T>(o)); }
    virtual void LateUpdate(T* self) = 0;

    [[nodiscard]] KnownClassRun RunForKnownClass() const final {
        return {&TypeOf<T>(), &TypeOf<ILateUpdateSystem>(), &RunKnown};
    }

private:
    static void RunKnown(void* system, Entity* o) {
        static_cast<LateUpdateSystem*>(static_cast<ILateUpdateSystem*>(system))->LateUpdate(static_cast<T*>(o));
    }
};

template <class T>
class FixUpdateSystem : public SystemBase<T, IFixUpdateSystem> {
public:
    void Run(Entity* o) final { FixUpdate(detail::CastEntity<T>(o)); }
    virtual void FixUpdate(T* self) = 0;

    [[nodiscard]] KnownClassRun RunForKnownClass() const final {
        return {&TypeOf<T>(), &TypeOf<IFixUpdateSystem>(), &RunKnown};
    }

private:
    static void RunKnown(void* system, Entity* o) {
        static_cast<FixUpdateSystem*>(static_cast<IFixUpdateSystem*>(system))->FixUpdate(static_cast<T*>(o));
    }
};

template <class T>
class LoadSystem : public SystemBase<T, ILoadSystem> {
public:
    void Run(Entity* o) final { Load(detail::CastEntity<T>(o)); }
    virtual void Load(T* self) = 0;

    [[nodiscard]] KnownClassRun RunForKnownClass() const final {
        return {&TypeOf<T>(), &TypeOf<ILoadSystem>(), &RunKnown};
    }

private:
    static void RunKnown(void* system, Entity* o) {
        static_cast<LoadSystem*>(static_cast<ILoadSystem*>(system))->Load(static_cast<T*>(o));
    }
};

template <class T>
class DestroySystem : public SystemBase<T, IDestroySystem> {
public:
    void Run(Entity* o) override { Destroy(detail::CastEntity<T>(o)); }
    virtual void Destroy(T* self) = 0;
};

template <class T>
class DeserializeSystem : public SystemBase<T, IDeserializeSystem> {
public:
    void Run(Entity* o) override { Deserialize(detail::CastEntity<T>(o)); }
    virtual void Deserialize(T* self) = 0;
};

template <class T>
class AddComponentSystem : public SystemBase<T, IAddComponentSystem> {
public:
    void Run(Entity* o, Entity* component) override { AddComponent(detail::CastEntity<T>(o), component); }
    virtual void AddComponent(T* self, Entity* component) = 0;
};

template <class T>
class GetComponentSystem : public SystemBase<T, IGetComponentSystem> {
public:
    void Run(Entity* o, Entity* component) override { GetComponent(detail::CastEntity<T>(o), component); }
    virtual void GetComponent(T* self, Entity* component) = 0;
};

}  // namespace ET
