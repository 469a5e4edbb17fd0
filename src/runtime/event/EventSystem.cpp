#include "runtime/event/EventSystem.h"

#include <algorithm>

#include "runtime/core/Attributes.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"
#include "runtime/entity/Entity.h"
#include "runtime/event/EventSystemRegistration.h"

namespace ET {

const Type& detail::EntityTypeOf(Entity* o) {
    return o->GetType();
}

// --- TypeSystems ---

TypeSystems::OneTypeSystems& TypeSystems::GetOrCreateOneTypeSystems(const Type& type) {
    auto& slot = typeSystemsMap[&type];
    if (!slot) {
        slot = std::make_unique<OneTypeSystems>();
        if (type.Serial() >= bySerial.size()) bySerial.resize(type.Serial() + 1);
        bySerial[type.Serial()] = slot.get();
    }
    return *slot;
}

[[gnu::noinline]] const SystemList* TypeSystems::GetQueueSystems(const Type& type, Queue queue) const {
    OneTypeSystems* one = GetOneTypeSystems(type);
    return one ? one->queues[size_t(queue)] : nullptr;
}

// The lookup is by exact class: systems declared for a base class are not found here. Null means
// there is nothing to run, whether the class is unknown or only lacks this kind.
const SystemList* TypeSystems::GetSystems(const Type& type, const Type& kind) const {
    OneTypeSystems* one = GetOneTypeSystems(type);
    if (!one) return nullptr;
    auto it = one->byKind.find(&kind);
    return it == one->byKind.end() ? nullptr : &it->second;
}

void TypeSystems::ResolveQueues() {
    const std::array<const Type*, size_t(Queue::Count)> kinds = {
        &TypeOf<ILoadSystem>(), &TypeOf<IUpdateSystem>(), &TypeOf<ILateUpdateSystem>(),
        &TypeOf<IFixUpdateSystem>()};
    const std::array<const Type*, size_t(Kind::Count)> oneShot = {
        &TypeOf<IAwakeSystem<>>(), &TypeOf<IDestroySystem>(), &TypeOf<IDeserializeSystem>(),
        &TypeOf<IAddComponentSystem>(), &TypeOf<IGetComponentSystem>()};
    auto resolve = [](const OneTypeSystems& one, const Type* kind) -> const SystemList* {
        auto it = one.byKind.find(kind);
        return it == one.byKind.end() ? nullptr : &it->second;
    };
    for (auto& [type, one] : typeSystemsMap) {
        for (size_t q = 0; q < kinds.size(); ++q)
            one->queues[q] = resolve(*one, kinds[q]);
        for (size_t k = 0; k < oneShot.size(); ++k)
            one->kinds[k] = resolve(*one, oneShot[k]);
    }
}

// --- EventSystem ---

namespace {

struct Instances {
    std::unique_ptr<EventSystem> current;
    std::vector<std::unique_ptr<EventSystem>> retired;
    // Every system made, by serial: retired systems live for the process, so these stay valid.
    std::vector<EventSystem*> all;
};

}  // namespace

static Instances& EventSystems() {
    static Instances* instances = new Instances();  // lives for the process, past static destruction
    return *instances;
}

// Made on first use and after each Dispose; kept out of line so that Instance stays a load and a test.
[[gnu::noinline]] static EventSystem& MakeCurrent(Instances& instances, EventSystem* made) {
    instances.current.reset(made);
    instances.all.push_back(made);
    return *made;
}

EventSystem* EventSystem::current = nullptr;

EventSystem& EventSystem::MakeInstance() {
    auto& instances = EventSystems();
    if (instances.current) return *instances.current;
    EventSystem& made = MakeCurrent(instances, new EventSystem());
    made.serial = uint32_t(instances.all.size());
    current = &made;
    return made;
}

EventSystem& EventSystem::Holding(const Entity* entity) {
    auto& instances = EventSystems();
    if (entity->indexed && entity->indexedBy != 0 && entity->indexedBy <= instances.all.size())
        return *instances.all[entity->indexedBy - 1];
    return Instance();
}

EventSystem::EventSystem()
    : allEvents(std::make_shared<EventMap>()), typeSystems(std::make_shared<TypeSystems>()) {}

void EventSystem::Dispose() {
    auto& instances = EventSystems();
    if (instances.current.get() != this) return;
    // A retired system keeps its index and registry; its queues only kept entities alive, so they go,
    // now or, while a pass of this system is still running, when it ends.
    disposed = true;
    if (dispatchDepth == 0) ClearQueues();
    current = nullptr;
    instances.retired.push_back(std::move(instances.current));
}

void EventSystem::ClearQueues() {
    for (RingQueue<Queued>* queue : {&updates, &loaders, &lateUpdates, &fixUpdates})
        queue->Clear();
}

EventSystem::DispatchScope::~DispatchScope() {
    // Only the outermost scope cleans up. If an update system triggers a destroy dispatch, the
    // depth goes 1, 2, 1 and the lists of the outer pass stay alive; they go when it reaches 0.
    if (--system.dispatchDepth != 0) return;
    if (!system.retired.empty()) system.retired.clear();
    if (system.disposed) system.ClearQueues();
}

// Call this only from within a catch block: it rethrows the current exception to find its type,
// and a bare throw with none active ends the process.
void EventSystem::LogFailure() {
    try {
        throw;
    } catch (const std::exception& e) {
        Log::Error(e);
    } catch (...) {
        Log::Error(std::string_view("unknown exception in a system"));
    }
}

void EventSystem::Add(const Module& assembly) {
    std::string key = assembly.Name() + ".dll";
    auto [it, inserted] = assemblies.insert_or_assign(key, &assembly);
    if (inserted) {
        assemblyOrder.push_back(&assembly);
    } else {
        // A reloaded module takes the place of the old one, so modules A, B become A', B and type
        // order is stable. The old module's name is read here, so it must still be alive during
        // this call.
        std::replace_if(
            assemblyOrder.begin(), assemblyOrder.end(),
            [&](const Module* m) { return m->Name() + ".dll" == key; }, &assembly);
    }
    // The other overload rebuilds its tables from nothing, so it needs the types of all modules,
    // not just those of the new one.
    std::vector<const Type*> addTypes;
    for (const Module* module : assemblyOrder) {
        const auto& moduleTypes = module->GetTypes();
        addTypes.insert(addTypes.end(), moduleTypes.begin(), moduleTypes.end());
    }
    Add(addTypes);
}

void EventSystem::Add(const std::vector<const Type*>& addTypes) {
    allTypes.clear();
    types.Clear();
    for (const Type* type : addTypes) {
        allTypes[type->FullName()] = type;
        if (type->IsAbstract()) continue;
        for (const AttributeEntry& attribute : type->Attributes()) {
            if (dynamic_cast<const BaseAttribute*>(attribute.attribute.get()))
                types.Add(attribute.attributeType, type);
        }
    }

    // Lists that a running dispatch still walks are kept until it returns.
    if (dispatchDepth > 0) {
        retired.push_back(typeSystems);
        retired.push_back(allEvents);
    }

    auto systems = std::make_shared<TypeSystems>();
    for (const Type* type : types[&TypeOf<ObjectSystemAttribute>()]) {
        Ref<Object> instance = type->CreateInstance();
        auto* systemType = dynamic_cast<ISystemType*>(instance.get());
        if (!systemType) continue;
        const Type& kind = systemType->SystemType();
        // One that is not its own kind's interface would be skipped by every dispatch: it is left
        // out of the lists, so that a dispatch calls every entry it finds.
        void* asKind = systemType->KindInterface(kind);
        if (!asKind) continue;
        // The run without the cast takes the system as the kind interface it is filed under.
        KnownClassRun known = systemType->RunForKnownClass();
        if (known.kind != &kind) known = {};
        systems->GetOrCreateOneTypeSystems(systemType->Type())
            .byKind[&kind]
            .push_back(SystemEntry{instance, asKind, known});
    }
    systems->ResolveQueues();
    typeSystems = std::move(systems);

    allEvents = std::make_shared<EventMap>();
    for (const Type* type : types[&TypeOf<EventAttribute>()]) {
        Ref<Object> instance = type->CreateInstance();
        auto* handler = dynamic_cast<IEvent*>(instance.get());
        if (!handler) throw Exception("type not is AEvent: " + type->Name());
        (*allEvents)[&handler->GetEventType()].push_back(instance);
    }
}

const std::vector<const Type*>& EventSystem::GetTypes(const Type& systemAttributeType) const {
    return types[&systemAttributeType];
}

const Type& EventSystem::GetType(const std::string& typeName) const {
    auto it = allTypes.find(typeName);
    if (it == allTypes.end()) throw KeyNotFoundException::ForKey(typeName);
    return *it->second;
}

// The list belongs to the current event map, which Add replaces, so do not hold the pointer across
// a call to Add.
const std::vector<Ref<Object>>* EventSystem::GetEventHandlers(const Type& eventType) const {
    auto it = allEvents->find(&eventType);
    return it == allEvents->end() ? nullptr : &it->second;
}

void EventSystem::RegisterSystem(Entity* component, bool isRegister) {
    if (isRegister) {
        Register(component);
    } else {
        Unregister(component);
    }
}

void EventSystem::Enqueue(Entity* component, const TypeSystems::OneTypeSystems& one) {
    const Type& type = component->GetType();
    auto enqueue = [&](TypeFlag marker, TypeSystems::Queue queue) {
        if (!type.Is(marker) || !one.queues[size_t(queue)]) return;
        // The load queue waits for a code reload, maybe for ever: it holds the id alone.
        Ref<Entity> held = queue == TypeSystems::Queue::Load ? nullptr : Ref<Entity>(component);
        Queues(queue).Enqueue(Queued{component->InstanceId(), std::move(held)});
    };
    enqueue(TypeFlag::ILoad, TypeSystems::Queue::Load);
    enqueue(TypeFlag::IUpdate, TypeSystems::Queue::Update);
    enqueue(TypeFlag::ILateUpdate, TypeSystems::Queue::LateUpdate);
    enqueue(TypeFlag::IFixUpdate, TypeSystems::Queue::FixUpdate);
}

void EventSystem::Remove(int64_t instanceId) {
    if (Entity* removed = allEntities.Erase(instanceId)) removed->indexed = false;
}

void EventSystem::Unindex(Entity* entity) {
    auto forget = [entity](EventSystem& system) {
        if (!system.allEntities.Erase(entity->InstanceId(), entity)) return false;
        entity->indexed = false;
        return true;
    };
    auto& instances = EventSystems();
    if (instances.current && forget(*instances.current)) return;
    for (auto& retired : instances.retired) {
        if (forget(*retired)) return;
    }
}

Entity* EventSystem::Get(int64_t instanceId) const {
    return allEntities.Find(instanceId);
}

// The load queue's lookup, kept out of the queue pass so that the update passes' loop stays small.
[[gnu::noinline]] Entity* EventSystem::GetOutOfLine(int64_t instanceId) const {
    return allEntities.Find(instanceId);
}

bool EventSystem::IsRegister(int64_t instanceId) const {
    return allEntities.Find(instanceId) != nullptr;
}

template <class Kind, class... A>
void EventSystem::DispatchOne(Entity* entity, A... args) {
    const SystemList* list = SystemsOf<Kind>(entity->GetType());
    if (!list) return;
    DispatchScope scope(*this);
    for (const SystemEntry& entry : *list) {
        auto* system = static_cast<Kind*>(entry.kind);
        try {
            system->Run(entity, args...);
        } catch (...) {
            LogFailure();
        }
    }
}

void EventSystem::Deserialize(Entity* component) {
    DispatchOne<IDeserializeSystem>(component);
}
void EventSystem::Destroy(Entity* component) {
    DispatchOne<IDestroySystem>(component);
}
void EventSystem::AddComponent(Entity* entity, Entity* component) {
    // The holder's class selects the systems; the component is only passed along as an argument.
    DispatchOne<IAddComponentSystem>(entity, component);
}
void EventSystem::GetComponent(Entity* entity, Entity* component) {
    DispatchOne<IGetComponentSystem>(entity, component);
}

// Closes a pass over a queue: the entries from `at` on (all of them reached, unless something other
// than a system failed) move down behind the `kept` survivors, and the slots left over are dropped.
void EventSystem::EndPass(RingQueue<Queued>& queue, size_t at, size_t kept) {
    for (; at < queue.Count(); ++at, ++kept) {
        if (kept != at) queue[kept] = std::move(queue[at]);
    }
    queue.Truncate(kept);
}

template <class Kind>
void EventSystem::RunQueue(TypeSystems::Queue queue) {
    bool& running = passRunning[size_t(queue)];
    if (running) return;
    DispatchScope scope(*this);
    const TypeSystems& systems = *typeSystems;  // this pass keeps the lists it started with
    RingQueue<Queued>& current = Queues(queue);
    // Entities of one class tend to follow each other in a queue: the list of the last class is
    // kept, so a run of them costs one lookup.
    const Type* lastType = nullptr;
    const SystemList* lastList = nullptr;
    // The one system of the last class when it has exactly one, the usual case, and its run
    // without the cast when it serves that class itself.
    Kind* lastOnly = nullptr;
    KnownClassRun lastKnown;
    running = true;
    size_t at = 0;
    size_t kept = 0;
    try {
        // By position, every time: a system that registers an entity appends to the queue and may
        // move its storage.
        for (; at < current.Count(); ++at) {
            Queued& queued = current[at];
            Entity* entity = queued.entity ? queued.entity.get() : GetOutOfLine(queued.instanceId);
            // Out of the index, or indexed again under another id: the entry is stale and is dropped.
            if (!entity || !entity->indexed || entity->InstanceId() != queued.instanceId) [[unlikely]] {
                queued.entity.Reset();
                continue;
            }
            const Type* type = &entity->GetType();
            if (type != lastType) [[unlikely]] {
                lastType = type;
                lastList = systems.GetQueueSystems(*type, queue);
                lastOnly =
                    lastList && lastList->size() == 1 ? static_cast<Kind*>((*lastList)[0].kind) : nullptr;
                lastKnown = lastOnly && (*lastList)[0].known.type == type ? (*lastList)[0].known
                                                                          : KnownClassRun{};
            }
            const SystemList* list = lastList;
            if (!list) [[unlikely]] {
                queued.entity.Reset();
                continue;
            }
            Ref<Entity> keep(entity);  // a system may dispose its own entity
            if (kept != at) current[kept] = std::move(queued);
            ++kept;

            if (lastKnown.run) [[likely]] {
                try {
                    lastKnown.run(lastOnly, entity);
                } catch (...) {
                    LogFailure();
                }
                continue;
            }
            if (lastOnly) {
                try {
                    lastOnly->Run(entity);
                } catch (...) {
                    LogFailure();
                }
                continue;
            }
            for (const SystemEntry& entry : *list) {
                try {
                    static_cast<Kind*>(entry.kind)->Run(entity);
                } catch (...) {
                    LogFailure();
                }
            }
        }
    } catch (...) {
        EndPass(current, at, kept);
        running = false;
        throw;
    }
    EndPass(current, at, kept);
    running = false;
}

RingQueue<EventSystem::Queued>& EventSystem::Queues(TypeSystems::Queue queue) {
    switch (queue) {
        case TypeSystems::Queue::Load:
            return loaders;
        case TypeSystems::Queue::Update:
            return updates;
        case TypeSystems::Queue::LateUpdate:
            return lateUpdates;
        default:
            return fixUpdates;
    }
}

void EventSystem::Update() {
    RunQueue<IUpdateSystem>(TypeSystems::Queue::Update);
}
void EventSystem::LateUpdate() {
    RunQueue<ILateUpdateSystem>(TypeSystems::Queue::LateUpdate);
}
void EventSystem::FixUpdate() {
    RunQueue<IFixUpdateSystem>(TypeSystems::Queue::FixUpdate);
}
// Uses the tables in place when it is called, so Add must come first for the load systems of new
// code to run.
void EventSystem::Load() {
    RunQueue<ILoadSystem>(TypeSystems::Queue::Load);
}

std::string EventSystem::ToString() const {
    // Registration order, by the number each entity was given when it registered.
    std::vector<Entity*> entities;
    entities.reserve(allEntities.size());
    allEntities.ForEach([&](Entity* entity) { entities.push_back(entity); });
    std::sort(entities.begin(), entities.end(),
              [](const Entity* a, const Entity* b) { return a->registration < b->registration; });

    std::vector<const Type*> noParent, noDomain, order;
    tsl::robin_map<const Type*, int, MixHash> counts;
    auto addOnce = [](std::vector<const Type*>& list, const Type* type) {
        if (std::find(list.begin(), list.end(), type) == list.end()) list.push_back(type);
    };
    for (const Entity* entity : entities) {
        const Type* type = &entity->GetType();
        if (!entity->Parent()) addOnce(noParent, type);
        if (!entity->Domain()) addOnce(noDomain, type);
        if (counts[type]++ == 0) order.push_back(type);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](const Type* a, const Type* b) { return counts[a] > counts[b]; });

    std::string text = "not set parent type: \n";
    for (const Type* type : noParent)
        text += "\t" + type->Name() + "\n";
    text += "not set domain type: \n";
    for (const Type* type : noDomain)
        text += "\t" + type->Name() + "\n";
    text += "Entity Count: \n";
    for (const Type* type : order) {
        if (counts[type] == 1) continue;
        text += fmt::format("\t{0}: {1}", type->Name(), counts[type]) + "\n";
    }
    return text;
}

}  // namespace ET
