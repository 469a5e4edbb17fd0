#pragma once
// The process-wide type registry and system dispatcher of the entity runtime.
//
// It is given the types of the loaded code modules, indexes them by the attributes they carry,
// instantiates every system and event-handler class, and from then on keeps the index of live
// entities by instance id, dispatches their one-shot lifecycle systems (awake, deserialise, destroy,
// add-component, get-component) and runs the four per-frame queues (update, late update, fixed
// update, load).
//
// A queue entry is the instance id the entity was registered under, with a reference that keeps the
// object readable until its entry comes up: an entry whose entity has left the index or carries
// another instance id by then (disposed, or reused from the pool) is dropped, exactly as a failed
// index lookup would drop it, without paying for the lookup. Each pass walks its queue by position
// and closes the gaps of dropped entries behind it, so the survivors keep their order, an entity
// registered during the pass (appended) runs in it, and nothing is allocated per frame. A pass asked
// for from inside a running pass of the same queue does nothing: the running pass reaches every
// entry, the new ones included, so no entity runs twice in one pass. The load queue, which only a
// code reload drains, holds the ids alone and looks them up, so it keeps nothing alive. System
// lists are resolved once per scan; a rescan while a dispatch runs keeps the old lists alive until
// the outermost dispatch returns. Every system call is guarded: a failure is logged and dispatch goes
// on. Owns the system and handler objects; does not own the indexed entities. Main thread only.

#include <tsl/robin_map.h>

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/core/DenseMap.h"
#include "runtime/core/Interfaces.h"
#include "runtime/core/Module.h"
#include "runtime/core/Object.h"
#include "runtime/core/ObjectPool.h"
#include "runtime/core/RingQueue.h"
#include "runtime/core/Type.h"
#include "runtime/event/AEventAsync.h"
#include "runtime/event/EntityIndex.h"
#include "runtime/event/IEvent.h"
#include "runtime/event/ISystemType.h"

namespace ET {

class Entity;

// One system object as a dispatcher sees it: the object, and the object as its kind interface
// (never null: a system that is not its kind's interface is left out of the lists).
struct SystemEntry {
    Ref<Object> system;
    void* kind = nullptr;
    KnownClassRun known;  // empty outside the queue kinds
};
using SystemList = std::vector<SystemEntry>;

// A map from key to a list of values in insertion order; reading an absent key yields one shared
// empty list, never null.
template <class K, class V>
class UnOrderMultiMap {
public:
    [[nodiscard]] const std::vector<V>& operator[](const K& key) const {
        auto it = map.find(key);
        return it == map.end() ? Empty() : it->second;
    }
    void Add(const K& key, V value) { map[key].push_back(std::move(value)); }
    void Clear() { map.clear(); }
    [[nodiscard]] bool ContainsKey(const K& key) const { return map.find(key) != map.end(); }
    [[nodiscard]] size_t Count() const { return map.size(); }
    auto begin() const { return map.begin(); }
    auto end() const { return map.end(); }

private:
    static const std::vector<V>& Empty() {
        static const std::vector<V> empty;
        return empty;
    }
    tsl::robin_map<K, std::vector<V>, MixHash> map;
};

// The system objects by entity class and kind.
class TypeSystems {
public:
    enum class Queue : uint8_t { Load, Update, LateUpdate, FixUpdate, Count };
    // The one-shot kinds every entity may be dispatched, resolved once per scan like the queues.
    enum class Kind : uint8_t { Awake, Destroy, Deserialize, AddComponent, GetComponent, Count };

    struct OneTypeSystems {
        tsl::robin_map<const Type*, SystemList, MixHash> byKind;
        // The lists of the four queue kinds and of the one-shot kinds, resolved when the scan has
        // finished; null where the class has none.
        std::array<const SystemList*, size_t(Queue::Count)> queues{};
        std::array<const SystemList*, size_t(Kind::Count)> kinds{};
    };

    OneTypeSystems& GetOrCreateOneTypeSystems(const Type& type);
    [[nodiscard]] OneTypeSystems* GetOneTypeSystems(const Type& type) const {
        return type.Serial() < bySerial.size() ? bySerial[type.Serial()] : nullptr;
    }
    [[nodiscard]] const SystemList* GetSystems(const Type& type, const Type& kind) const;
    [[nodiscard]] const SystemList* GetSystems(const Type& type, Kind kind) const {
        OneTypeSystems* one = GetOneTypeSystems(type);
        return one ? one->kinds[size_t(kind)] : nullptr;
    }
    // Kept out of line: a queue pass asks once per run of same-class entities, and its loop stays
    // tighter without the lookup inlined into it.
    [[nodiscard]] const SystemList* GetQueueSystems(const Type& type, Queue queue) const;
    void ResolveQueues();

private:
    tsl::robin_map<const Type*, std::unique_ptr<OneTypeSystems>, MixHash> typeSystemsMap;
    // The same objects by the entity class's serial number (null for classes without systems):
    // registration and one-shot dispatch look a class up for every entity.
    std::vector<OneTypeSystems*> bySerial;
};

// The one-shot kind a dispatch of kind interface K resolves to, if it is one of the fixed ones.
template <class K>
inline constexpr bool IsFixedKind = false;
template <>
inline constexpr bool IsFixedKind<IAwakeSystem<>> = true;
template <>
inline constexpr bool IsFixedKind<IDestroySystem> = true;
template <>
inline constexpr bool IsFixedKind<IDeserializeSystem> = true;
template <>
inline constexpr bool IsFixedKind<IAddComponentSystem> = true;
template <>
inline constexpr bool IsFixedKind<IGetComponentSystem> = true;

template <class K>
constexpr TypeSystems::Kind FixedKind() {
    if constexpr (std::is_same_v<K, IAwakeSystem<>>) return TypeSystems::Kind::Awake;
    if constexpr (std::is_same_v<K, IDestroySystem>) return TypeSystems::Kind::Destroy;
    if constexpr (std::is_same_v<K, IDeserializeSystem>) return TypeSystems::Kind::Deserialize;
    if constexpr (std::is_same_v<K, IAddComponentSystem>) return TypeSystems::Kind::AddComponent;
    return TypeSystems::Kind::GetComponent;
}

class EventSystem final : public Object, public IDisposable {
public:
    static EventSystem& Instance() {
        if (EventSystem* made = current) [[likely]]
            return *made;
        return MakeInstance();
    }

    EventSystem(const EventSystem&) = delete;
    EventSystem& operator=(const EventSystem&) = delete;

    // Stores the module under its name + ".dll" and rescans every stored module.
    void Add(const Module& assembly);
    // Rescans from the given classes.
    void Add(const std::vector<const Type*>& addTypes);

    // The concrete classes carrying that attribute (a shared empty list if none).
    [[nodiscard]] const std::vector<const Type*>& GetTypes(const Type& systemAttributeType) const;
    [[nodiscard]] const std::unordered_map<std::string, const Type*>& GetTypes() const { return allTypes; }
    using Object::GetType;
    // The class with that full name; fails with KeyNotFoundException when the last scan had none.
    [[nodiscard]] const Type& GetType(const std::string& typeName) const;

    void RegisterSystem(Entity* component, bool isRegister = true);
    void Remove(int64_t instanceId);
    [[nodiscard]] Entity* Get(int64_t instanceId) const;
    [[nodiscard]] bool IsRegister(int64_t instanceId) const;

    template <class... P>
    void Awake(Entity* component, const P&... p) {
        AwakeAs(detail::EntityTypeOf(component), component, p...);
    }
    void Deserialize(Entity* component);
    void Destroy(Entity* component);
    void AddComponent(Entity* entity, Entity* component);
    void GetComponent(Entity* entity, Entity* component);

    void Update();
    void LateUpdate();
    void FixUpdate();
    void Load();

    // Delivers the event to every handler registered for A, in registration order. Synchronous
    // handlers run inside the call; asynchronous ones are started and not awaited (a failure of
    // theirs goes to ETTask<>::ExceptionHandler). A handler that throws is logged and the others
    // still run.
    template <class A>
    void Publish(A a) {
        DeliverEvent(a, [](ETTask<> task) { task.Coroutine(); });
    }

    // The same delivery, completing when every asynchronous handler has completed. Their tasks are
    // kept in a pooled list while they run; a failing one is logged and does not fail the others.
    template <class A>
    ETTask<> PublishAsync(A a) {
        // The list goes back to the pool however the publication ends.
        struct PooledTasks {
            std::vector<ETTask<>>* list = BasePool::Instance().Fetch<std::vector<ETTask<>>>();
            ~PooledTasks() {
                list->clear();
                BasePool::Instance().Recycle(list);
            }
        } pooled;
        std::vector<ETTask<>>* tasks = pooled.list;
        DeliverEvent(a, [tasks](ETTask<> task) { tasks->push_back(std::move(task)); });
        for (ETTask<>& task : *tasks) {
            try {
                co_await task;
            } catch (...) {
                LogFailure();
            }
        }
    }
    // The handler objects registered for an event class.
    [[nodiscard]] const std::vector<Ref<Object>>* GetEventHandlers(const Type& eventType) const;

    // The statistics text: classes without parent, without domain, and live entities per class, in
    // the order the entities registered.
    [[nodiscard]] std::string ToString() const override;

    // Forgets the instance; the next Instance() is a new, empty event system. The old object stays
    // alive (its registry unchanged) for the life of the process, since a caller may still be inside
    // it; its queues are emptied, at once or when the pass that is running ends, so it keeps no entity
    // alive, and an entity still in its index leaves it when the entity is disposed.
    void Dispose() override;

    [[nodiscard]] size_t QueueCount(TypeSystems::Queue queue) const {
        return const_cast<EventSystem*>(this)->Queues(queue).Count();
    }
    [[nodiscard]] size_t EntityCount() const { return allEntities.size(); }

private:
    friend class Entity;
    EventSystem();

    // Awake for a caller that has the entity's class at hand: the entity's own add operations.
    template <class... P>
    void AwakeAs(const Type& type, Entity* component, const P&... p) {
        if (const SystemList* list = SystemsOf<IAwakeSystem<P...>>(type)) RunAwake(*list, component, p...);
    }
    // The awake systems without arguments of an entity that has just registered, from the systems of
    // its class that the registration returned: nothing can have rescanned the modules meanwhile.
    void AwakeRegistered(const TypeSystems::OneTypeSystems* one, Entity* component) {
        if (!one) return;
        if (const SystemList* list = one->kinds[size_t(TypeSystems::Kind::Awake)]) RunAwake(*list, component);
    }
    template <class... P>
    void RunAwake(const SystemList& list, Entity* component, const P&... p) {
        DispatchScope scope(*this);
        for (const SystemEntry& entry : list) {
            auto* system = static_cast<IAwakeSystem<P...>*>(entry.kind);
            try {
                system->Run(component, p...);
            } catch (...) {
                LogFailure();
            }
        }
    }

    // The current instance, null until the first Instance() and after Dispose.
    static EventSystem* current;
    [[gnu::noinline]] static EventSystem& MakeInstance();

    // The systems of a kind for an entity class: the fixed kinds from their resolved slot, the others
    // (awake with arguments) from the kind map.
    template <class K>
    [[nodiscard]] const SystemList* SystemsOf(const Type& type) const {
        if constexpr (IsFixedKind<K>) {
            return typeSystems->GetSystems(type, FixedKind<K>());
        } else {
            return typeSystems->GetSystems(type, TypeOf<K>());
        }
    }

    // The halves of RegisterSystem (inline in EventSystemRegistration.h), and the queueing of an
    // entity whose class has systems, out of line. Registering returns the systems of the entity's
    // class (null for a class without any).
    inline const TypeSystems::OneTypeSystems* Register(Entity* component);
    inline void Unregister(Entity* component);
    [[gnu::noinline]] void Enqueue(Entity* component, const TypeSystems::OneTypeSystems& one);

    // Takes the entity out of whichever index holds it, this process's current event system or one
    // retired since the entity registered, so that no index keeps a pointer to a freed entity.
    static void Unindex(Entity* entity);
    // The system the entity registered with: the current one, or one retired since (the game was
    // closed while the entity's holder was disposing it). Its destroy systems come from there.
    static EventSystem& Holding(const Entity* entity);

    // Counts nested dispatches, so that system lists replaced by a rescan meanwhile outlive them.
    struct DispatchScope {
        explicit DispatchScope(EventSystem& system) : system(system) { ++system.dispatchDepth; }
        ~DispatchScope();
        EventSystem& system;
    };

    // The handler loop of both publications: synchronous handlers run here, the task of each
    // asynchronous one goes to `started`.
    template <class A, class Started>
    void DeliverEvent(const A& a, Started started) {
        DispatchScope scope(*this);
        auto it = allEvents->find(&TypeOf<A>());
        if (it == allEvents->end()) return;
        const std::vector<Ref<Object>>& handlers = it->second;
        for (size_t i = 0; i < handlers.size(); ++i) {
            try {
                if (auto* handler = dynamic_cast<AEvent<A>*>(handlers[i].get())) {
                    handler->Handle(a);
                } else if (auto* async = dynamic_cast<AEventAsync<A>*>(handlers[i].get())) {
                    started(async->Handle(a));
                }
            } catch (...) {
                LogFailure();
            }
        }
    }

    template <class Kind>
    void RunQueue(TypeSystems::Queue queue);
    // Empties the four queues (a retired system keeps nothing alive through them).
    void ClearQueues();
    template <class Kind, class... A>
    void DispatchOne(Entity* entity, A... args);
    static void LogFailure();
    [[nodiscard]] Entity* GetOutOfLine(int64_t instanceId) const;

    EntityIndex allEntities;
    // Numbers the registrations: the statistics list entities in the order they registered, which
    // instance ids do not give (fixed and explicit ids).
    uint64_t registrations = 0;
    std::unordered_map<std::string, const Module*> assemblies;
    std::vector<const Module*> assemblyOrder;
    std::unordered_map<std::string, const Type*> allTypes;
    UnOrderMultiMap<const Type*, const Type*> types;
    using EventMap = tsl::robin_map<const Type*, std::vector<Ref<Object>>, MixHash>;
    // Replaced whole by a scan; see DispatchScope.
    std::shared_ptr<EventMap> allEvents;
    std::shared_ptr<TypeSystems> typeSystems;

    struct Queued {
        int64_t instanceId;
        Ref<Entity> entity;  // null in the load queue
    };
    // The queue of each kind, and whether its pass is running.
    RingQueue<Queued> updates;
    RingQueue<Queued> loaders;
    RingQueue<Queued> lateUpdates;
    RingQueue<Queued> fixUpdates;
    std::array<bool, size_t(TypeSystems::Queue::Count)> passRunning{};
    [[nodiscard]] RingQueue<Queued>& Queues(TypeSystems::Queue queue);
    static void EndPass(RingQueue<Queued>& queue, size_t at, size_t kept);

    // This system's number among all the systems of the process, from 1.
    uint32_t serial = 0;
    int dispatchDepth = 0;
    // Set by Dispose; the queues are emptied when the outermost dispatch returns.
    bool disposed = false;
    std::vector<std::shared_ptr<const void>> retired;
};

}  // namespace ET
