#pragma once
// The base class of every runtime object of the game: scenes, timers, waits and the objects of the
// game code modules. Entities form a tree: each has a parent and a domain (the scene at the root of
// its subtree) and holds children, keyed by `Id`, and components, at most one per class.
//
// Ownership: a holder owns its children and components (strong references in its maps); a child
// points back to its parent and domain without owning them. Code that keeps an entity beyond the
// current call holds an `ET::Ref`. Entities are always made on the heap and owned through `Ref`
// (the add operations do this), never on the stack. A disposed entity is freed when the last
// reference goes, so a holder of a `Ref` can still ask `IsDisposed()`.
//
// No back-pointer outlives its target: a move that fails leaves the entity with its old holder; the
// dependants that destroy systems add to an entity being disposed are disposed with it; and an
// entity whose last reference goes before it was disposed (a root scene dropped without `Dispose`)
// disposes itself, and so its dependants, before it is freed. The walks over a holder's maps visit a
// snapshot, so systems that dispose, move or add dependants meanwhile make no sibling skipped.
//
// An entity joins the runtime when it first gets a domain: it receives a fresh `InstanceId` and is
// registered with the event system, which dispatches its lifecycle systems. Main thread only.

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/core/DenseMap.h"
#include "runtime/core/DisposeObject.h"
#include "runtime/core/Interfaces.h"
#include "runtime/core/Object.h"
#include "runtime/core/ObjectPool.h"
#include "runtime/core/Type.h"
#include "runtime/event/EventSystem.h"
#include "runtime/ids/IdGenerater.h"

namespace ET {

enum class EntityStatus : uint8_t {
    None = 0,
    IsFromPool = 1,
    IsRegister = 1 << 1,
    IsComponent = 1 << 2,
    IsCreated = 1 << 3,
    IsNew = 1 << 4,
};

class Entity : public DisposeObject {
public:
    using ChildrenMap = DenseMap<int64_t, Ref<Entity>>;
    using ComponentMap = DenseMap<const Type*, Ref<Entity>>;
    using EntitySet = DenseMap<Entity*, Ref<Entity>>;

    Entity() = default;
    Entity(const Entity&) = delete;
    Entity& operator=(const Entity&) = delete;
    ~Entity() override;

    [[nodiscard]] int64_t InstanceId() const { return instanceId; }
    [[nodiscard]] bool IsDisposed() const { return instanceId == 0; }
    [[nodiscard]] EntityStatus Status() const { return status; }
    // Whether the entity is disposed and waits in the entity pool to be handed out again.
    [[nodiscard]] bool IsPooled() const { return pooled; }

    [[nodiscard]] Entity* Parent() const { return parent; }
    [[nodiscard]] Entity* Domain() const { return domain; }

    // All children and components; the map is fetched from BasePool on first read and then stays
    // with the entity, emptied when its dependants go, through its lives in the entity pool.
    ChildrenMap& Children();
    ComponentMap& Components();
    // The maps as they are, null until one was first needed (reading them fetches no map); a held map
    // may be empty.
    [[nodiscard]] const ChildrenMap* HeldChildren() const { return children; }
    [[nodiscard]] const ComponentMap* HeldComponents() const { return components; }
    // The serialisable children and components, null until one is held.
    [[nodiscard]] const EntitySet* ChildrenDB() const { return childrenDB; }
    [[nodiscard]] const EntitySet* ComponentsDB() const { return componentsDB; }

    // Makes an existing entity a child of this one (no new Id, no awake).
    Entity* AddChild(Entity* entity);

    template <class T>
    requires std::is_base_of_v<Entity, T> && std::is_base_of_v<IAwake<>, T> Ref<T> AddChild(
        bool isFromPool = false) {
        return AddChildImpl<T>(IdGenerater::Instance().GenerateId(), isFromPool);
    }
    template <class T, class A>
    requires std::is_base_of_v<Entity, T> && std::is_base_of_v<IAwake<A>, T> Ref<T> AddChild(
        A a, bool isFromPool = false) {
        return AddChildImpl<T>(IdGenerater::Instance().GenerateId(), isFromPool, a);
    }
    template <class T, class A, class B>
    requires std::is_base_of_v<Entity, T> && std::is_base_of_v<IAwake<A, B>, T> Ref<T> AddChild(
        A a, B b, bool isFromPool = false) {
        return AddChildImpl<T>(IdGenerater::Instance().GenerateId(), isFromPool, a, b);
    }
    template <class T, class A, class B, class C>
    requires std::is_base_of_v<Entity, T> && std::is_base_of_v<IAwake<A, B, C>, T> Ref<T> AddChild(
        A a, B b, C c, bool isFromPool = false) {
        return AddChildImpl<T>(IdGenerater::Instance().GenerateId(), isFromPool, a, b, c);
    }
    template <class T, class A, class B, class C, class D>
    requires std::is_base_of_v<Entity, T> && std::is_base_of_v<IAwake<A, B, C, D>, T> Ref<T> AddChild(
        A a, B b, C c, D d, bool isFromPool = false) {
        return AddChildImpl<T>(IdGenerater::Instance().GenerateId(), isFromPool, a, b, c, d);
    }

    template <class T>
    requires std::is_base_of_v<Entity, T> && std::is_base_of_v<IAwake<>, T> Ref<T> AddChildWithId(
        int64_t id, bool isFromPool = false) {
        return AddChildImpl<T>(id, isFromPool);
    }
    template <class T, class A>
    requires std::is_base_of_v<Entity, T> && std::is_base_of_v<IAwake<A>, T> Ref<T> AddChildWithId(
        int64_t id, A a, bool isFromPool = false) {
        return AddChildImpl<T>(id, isFromPool, a);
    }
    template <class T, class A, class B>
    requires std::is_base_of_v<Entity, T> && std::is_base_of_v<IAwake<A, B>, T> Ref<T> AddChildWithId(
        int64_t id, A a, B b, bool isFromPool = false) {
        return AddChildImpl<T>(id, isFromPool, a, b);
    }
    template <class T, class A, class B, class C>
    requires std::is_base_of_v<Entity, T> && std::is_base_of_v<IAwake<A, B, C>, T> Ref<T> AddChildWithId(
        int64_t id, A a, B b, C c, bool isFromPool = false) {
        return AddChildImpl<T>(id, isFromPool, a, b, c);
    }

    // Makes an existing entity a component of this one (no new Id, no awake).
    Entity* AddComponent(Entity* component);
    // A new component of the class, awakened without arguments.
    Ref<Entity> AddComponent(const Type& type, bool isFromPool = false);

    template <class K>
    requires std::is_base_of_v<Entity, K> && std::is_base_of_v<IAwake<>, K> Ref<K> AddComponent(
        bool isFromPool = false) {
        return AddComponentImpl<K>(isFromPool);
    }
    template <class K, class P1>
    requires std::is_base_of_v<Entity, K> && std::is_base_of_v<IAwake<P1>, K> Ref<K> AddComponent(
        P1 p1, bool isFromPool = false) {
        return AddComponentImpl<K>(isFromPool, p1);
    }
    template <class K, class P1, class P2>
    requires std::is_base_of_v<Entity, K> && std::is_base_of_v<IAwake<P1, P2>, K> Ref<K> AddComponent(
        P1 p1, P2 p2, bool isFromPool = false) {
        return AddComponentImpl<K>(isFromPool, p1, p2);
    }
    template <class K, class P1, class P2, class P3>
    requires std::is_base_of_v<Entity, K> && std::is_base_of_v<IAwake<P1, P2, P3>, K> Ref<K> AddComponent(
        P1 p1, P2 p2, P3 p3, bool isFromPool = false) {
        return AddComponentImpl<K>(isFromPool, p1, p2, p3);
    }

    // The component of exactly that class, or null.
    Entity* GetComponent(const Type& type);
    template <class K>
    requires std::is_base_of_v<Entity, K> K* GetComponent() {
        return static_cast<K*>(GetComponent(TypeOf<K>()));
    }

    // The child with that Id if it is a K, else null.
    template <class K = Entity>
    requires std::is_base_of_v<Entity, K> K* GetChild(int64_t id) {
        if (!children) return nullptr;
        Ref<Entity>* child = children->find(id);
        return child ? As<K>(child->get()) : nullptr;
    }

    template <class T>
    requires std::is_base_of_v<Entity, T> T* GetParent() const { return parent ? As<T>(parent) : nullptr; }

    void RemoveComponent(Entity* component);
    void RemoveComponent(const Type& type);
    template <class K>
    requires std::is_base_of_v<Entity, K>
    void RemoveComponent() {
        if (IsDisposed() || !components) return;
        RemoveComponent(TypeOf<K>());
    }

    void Dispose() override;

    // Builds an entity the way a document reader does: its Id and its serialisable dependants, no
    // flags, outside the runtime. On its first domain it gets an InstanceId, is registered, has its
    // maps rebuilt from the two sets and sees its deserialise systems once.
    static Ref<Entity> FromDocument(const Type& type, int64_t id, const std::vector<Ref<Entity>>& childrenDB,
                                    const std::vector<Ref<Entity>>& componentsDB);

protected:
    void InstanceId(int64_t value) { instanceId = value; }
    // Disposes an entity that is still live before freeing it.
    void OnLastRelease() const noexcept override;

    [[nodiscard]] bool IsRegister() const { return Has(EntityStatus::IsRegister); }
    void IsRegister(bool value);
    [[gnu::always_inline]] inline void JoinIndex();
    [[gnu::always_inline]] inline void LeaveIndex();
    [[nodiscard]] bool IsCreated() const { return Has(EntityStatus::IsCreated); }
    void IsCreated(bool value) { Set(EntityStatus::IsCreated, value); }
    [[nodiscard]] bool IsNew() const { return Has(EntityStatus::IsNew); }
    void IsNew(bool value) { Set(EntityStatus::IsNew, value); }

    // Raw access for classes that redefine the tree links (Scene).
    void SetParentField(Entity* value) { parent = value; }
    void SetDomainField(Entity* value) { domain = value; }

    int64_t instanceId = 0;

private:
    template <class K>
    static K* As(Entity* e) {
        if (&e->GetType() == &TypeOf<K>()) return static_cast<K*>(e);
        return dynamic_cast<K*>(e);
    }

    [[nodiscard]] bool Has(EntityStatus flag) const { return (uint8_t(status) & uint8_t(flag)) != 0; }
    void Set(EntityStatus flag, bool value) {
        status = EntityStatus(value ? uint8_t(status) | uint8_t(flag) : uint8_t(status) & ~uint8_t(flag));
    }
    [[nodiscard]] bool IsFromPool() const { return Has(EntityStatus::IsFromPool); }
    void IsFromPool(bool value) { Set(EntityStatus::IsFromPool, value); }
    [[nodiscard]] bool IsComponent() const { return Has(EntityStatus::IsComponent); }
    void IsComponent(bool value) { Set(EntityStatus::IsComponent, value); }

    // The validating tree setters.
    void Parent(Entity* value);
    void ComponentParent(Entity* value);
    void Domain(Entity* value);
    // What placing a fresh entity found: the event system it registered with and the systems of its
    // class there. The system is null when placing went the general way.
    struct Joined {
        EventSystem* system = nullptr;
        const TypeSystems::OneTypeSystems* systems = nullptr;
    };
    // A fresh entity (just made or fetched from the pool: no holder, no domain, holding nothing, not
    // registered) only takes its key and registers; anything else goes through Relocate.
    [[gnu::always_inline]] inline Joined Place(Entity* value, bool asComponent);
    [[gnu::noinline]] void Relocate(Entity* value, bool asComponent);
    [[noreturn, gnu::noinline, gnu::cold]] void RefusePlace() const;
    [[noreturn, gnu::noinline, gnu::cold]] void RefuseKey(bool asComponent, bool wasComponent);
    [[gnu::always_inline]] inline void CheckHolder(Entity* value) const;
    [[noreturn, gnu::noinline, gnu::cold]] void RefuseHolder(Entity* value) const;
    [[gnu::always_inline]] inline void LeaveHolder();
    // Whether a child or a component is held: a held map may be empty.
    [[nodiscard]] bool HasDependants() const {
        return (children && !children->empty()) || (components && !components->empty());
    }

    [[gnu::always_inline]] static inline Ref<Entity> Create(const Type& type, bool isFromPool);
    // A new child of this entity with that Id; awakened when `awake` (the awake systems without
    // arguments).
    Ref<Entity> NewChild(const Type& type, int64_t id, bool isFromPool, bool awake);
    // Runs the awake systems without arguments of an entity just placed.
    [[gnu::always_inline]] inline void AwakeNew(const Joined& joined);
    [[gnu::noinline, gnu::cold]] void ReleaseHeld() noexcept;

    template <class T, class... A>
    Ref<T> AddChildImpl(int64_t id, bool isFromPool, const A&... args) {
        // Without arguments, NewChild runs the awake systems, with the systems its registration found.
        Ref<Entity> child = NewChild(TypeOf<T>(), id, isFromPool, sizeof...(A) == 0);
        if constexpr (sizeof...(A) > 0)
            EventSystem::Instance().AwakeAs(child->GetType(), child.get(), args...);
        return Ref<T>::Adopt(static_cast<T*>(child.Detach()));
    }

    template <class K, class... A>
    Ref<K> AddComponentImpl(bool isFromPool, const A&... args) {
        Ref<Entity> keep(this);  // the awake system may dispose this holder and drop its last reference
        Ref<Entity> component = NewComponent(TypeOf<K>(), isFromPool, sizeof...(A) == 0);
        if constexpr (sizeof...(A) > 0)
            EventSystem::Instance().AwakeAs(component->GetType(), component.get(), args...);
        NotifyAddComponent(component.get());
        return Ref<K>::Adopt(static_cast<K*>(component.Detach()));
    }
    Ref<Entity> NewComponent(const Type& type, bool isFromPool, bool awake);
    [[gnu::always_inline]] inline void CheckNoComponent(const Type& type) const;
    // A holder that the component's own systems disposed meanwhile has nothing left to be told.
    void NotifyAddComponent(Entity* component) {
        if (!IsDisposed() && GetType().Is(TypeFlag::IAddComponent))
            EventSystem::Instance().AddComponent(this, component);
    }

    template <class Map>
    void DisposeDependants(Map* map, EntitySet*& db);
    // Called only while a dependant is held.
    void DisposeAllDependants();
    void DropTaken(EntitySet* db);
    template <class Map>
    void DomainToDependants(Map* map);
    // Fails with the map's duplicate-key error when this entity cannot take `entity` there.
    [[gnu::always_inline]] inline void CheckFreeSlot(const Entity* entity, bool asComponent) const;
    void AddToChildren(Entity* entity);
    void RemoveFromChildren(Entity* entity);
    void AddToComponents(Entity* component);
    void RemoveFromComponents(Entity* component);
    // The bookkeeping shared by both maps: the map by key, and the serialisable set.
    template <class Map, class Key>
    [[gnu::always_inline]] inline bool AddTo(Map*& map, EntitySet*& db, const Key& key, Entity* entity);
    template <class Map, class Key>
    [[gnu::always_inline]] inline void RemoveFrom(Map*& map, EntitySet*& db, const Key& key, Entity* entity);

    friend class EventSystem;
    friend class ObjectPool;

    EntityStatus status = EntityStatus::None;
    // Whether an event system's index holds the entity under its current InstanceId, and the
    // number of its registration there (the order of the statistics).
    bool indexed = false;
    // From the start of Dispose to its end: the entity cannot be placed anywhere meanwhile.
    bool disposing = false;
    // While it waits in the entity pool: only the pool may hand it out again.
    bool pooled = false;
    // The serial of the event system whose index holds it (see EventSystem::Holding).
    uint32_t indexedBy = 0;
    uint64_t registration = 0;
    Entity* parent = nullptr;

public:
    // Logical id: the key among the parent's children; a component made by its holder takes the
    // holder's Id. Persisted as the document id.
    int64_t Id = 0;

private:
    Entity* domain = nullptr;
    EntitySet* childrenDB = nullptr;
    ChildrenMap* children = nullptr;
    EntitySet* componentsDB = nullptr;
    ComponentMap* components = nullptr;
};

}  // namespace ET
