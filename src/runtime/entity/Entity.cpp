#include "runtime/entity/Entity.h"

#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"
#include "runtime/event/EventSystemRegistration.h"

namespace ET {

namespace {

// The descriptor of a container class, kept in a plain pointer: the tree fetches and recycles its
// containers on every churn, and this read needs no initialisation guard.
template <class Container>
[[gnu::always_inline]] inline const Type& ContainerType() {
    static const Type* type = nullptr;
    if (!type) [[unlikely]]
        type = &TypeOf<Container>();
    return *type;
}

template <class Container>
[[gnu::always_inline]] inline Container* FetchContainer() {
    return static_cast<Container*>(BasePool::Instance().Fetch(ContainerType<Container>()));
}

template <class Container>
[[gnu::always_inline]] inline void RecycleContainer(Container*& container) {
    container->clear();
    BasePool::Instance().Recycle(ContainerType<Container>(), container);
    container = nullptr;
}

// The dependants that a walk over a holder's map visits, copied out first: the walk's own steps
// (systems that dispose, move or add entities) may change the map. Walks nest, each on its own top
// of one shared stack, so a walk allocates nothing once the stack has grown.
std::vector<Ref<Entity>>& WalkStack() {
    static auto* stack = new std::vector<Ref<Entity>>();  // outlives static destruction
    return *stack;
}

// Counts every entity added to a holder's map: a disposal walk during which it did not move has no
// new dependants to dispose.
uint64_t dependantsAdded = 0;

class Snapshot {
public:
    template <class Map, class Keep>
    Snapshot(const Map& map, Keep keep) : stack(WalkStack()), base(stack.size()) {
        for (const auto& entry : map) {
            if (keep(entry.second.get())) stack.push_back(entry.second);
        }
        end = stack.size();
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    // One at a time: releasing an entity may run a nested walk on the same stack.
    ~Snapshot() {
        while (stack.size() > base) {
            Ref<Entity> last = std::move(stack.back());
            stack.pop_back();
        }
    }

    [[nodiscard]] size_t Size() const { return end - base; }
    // By index every time: a nested walk may have grown (and moved) the stack.
    [[nodiscard]] Ref<Entity> operator[](size_t i) const { return stack[base + i]; }

private:
    std::vector<Ref<Entity>>& stack;
    size_t base;
    size_t end;
};

}  // namespace

void Entity::OnLastRelease() const noexcept {
    auto* self = const_cast<Entity*>(this);
    if (self->IsDisposed()) {
        delete this;
        return;
    }
    // Still live: disposing it first clears every pointer at it (its dependants', its holder's map,
    // the event system's index). The entity pool may keep it; otherwise the release below frees it.
    self->AddRef();
    try {
        self->Dispose();
    } catch (const std::exception& e) {
        Log::Error(e);
    } catch (...) {
        Log::Error(std::string_view("unknown exception while disposing a released entity"));
    }
    self->Release();
}

Entity::~Entity() {
    // Most entities go holding nothing: the rest is out of line.
    if (indexed || children || components || childrenDB || componentsDB) [[unlikely]]
        ReleaseHeld();
}

void Entity::ReleaseHeld() noexcept {
    // An entity destroyed without its last release (a constructor that threw after it registered)
    // must not stay in an event system's index.
    if (indexed) EventSystem::Unindex(this);
    delete children;
    delete components;
    delete childrenDB;
    delete componentsDB;
}

Ref<Entity> Entity::FromDocument(const Type& type, int64_t id, const std::vector<Ref<Entity>>& childrenDB,
                                 const std::vector<Ref<Entity>>& componentsDB) {
    Ref<Object> made = type.Is(TypeFlag::Entity) ? type.CreateInstance() : nullptr;
    if (!made) throw InvalidOperationException("cannot create entity of type " + type.FullName());
    Ref<Entity> entity(static_cast<Entity*>(made.get()));
    entity->Id = id;
    for (const Ref<Entity>& child : childrenDB) {
        if (!entity->childrenDB) entity->childrenDB = FetchContainer<EntitySet>();
        entity->childrenDB->insert(child.get(), child);
    }
    for (const Ref<Entity>& component : componentsDB) {
        if (!entity->componentsDB) entity->componentsDB = FetchContainer<EntitySet>();
        entity->componentsDB->insert(component.get(), component);
    }
    return entity;
}

Entity::ChildrenMap& Entity::Children() {
    if (!children) children = FetchContainer<ChildrenMap>();
    return *children;
}

Entity::ComponentMap& Entity::Components() {
    if (!components) components = FetchContainer<ComponentMap>();
    return *components;
}

void Entity::IsRegister(bool value) {
    if (value) {
        JoinIndex();
    } else {
        LeaveIndex();
    }
}

// Each half on its own, so that leaving (Dispose) inlines only its own; a fresh entity that Place
// registers joins there, keeping what its registration returns.
[[gnu::always_inline]] inline void Entity::JoinIndex() {
    if (IsRegister()) return;
    Set(EntityStatus::IsRegister, true);
    EventSystem::Instance().Register(this);
}

[[gnu::always_inline]] inline void Entity::LeaveIndex() {
    if (!IsRegister()) return;
    Set(EntityStatus::IsRegister, false);
    EventSystem::Instance().Unregister(this);
}

// A new entity of the class, made with its parameterless constructor; null when it is none.
static Ref<Entity> MadeEntity(const Type& type) {
    if (!type.Is(TypeFlag::Entity)) return nullptr;
    Ref<Object> made = type.CreateInstance();
    return Ref<Entity>(static_cast<Entity*>(made.get()));
}

Ref<Entity> Entity::Create(const Type& type, bool isFromPool) {
    Ref<Entity> entity = isFromPool ? ObjectPool::Instance().FetchFor<Entity>(type) : MadeEntity(type);
    if (!entity) [[unlikely]]
        throw InvalidOperationException("cannot create entity of type " + type.FullName());
    // IsFromPool as asked, IsCreated and IsNew, in one write.
    const uint8_t fromPool = isFromPool ? uint8_t(EntityStatus::IsFromPool) : 0;
    entity->status = EntityStatus((uint8_t(entity->status) & ~uint8_t(EntityStatus::IsFromPool)) | fromPool |
                                  uint8_t(EntityStatus::IsCreated) | uint8_t(EntityStatus::IsNew));
    entity->Id = 0;
    return entity;
}

// Steps 1 to 3 of both tree setters.
void Entity::CheckHolder(Entity* value) const {
    if (value && value != this && value->Domain()) [[likely]]
        return;
    RefuseHolder(value);
}

void Entity::RefuseHolder(Entity* value) const {
    const std::string& name = GetType().Name();
    if (!value) throw Exception("cant set parent null: " + name);
    if (value == this) throw Exception("cant set parent self: " + name);
    throw Exception("cant set parent because parent domain is null: " + name + " " + value->GetType().Name());
}

// Takes the entity out of the holder it has, from the map it is actually held in.
void Entity::LeaveHolder() {
    if (IsComponent()) {
        parent->RemoveFromComponents(this);
    } else {
        parent->RemoveFromChildren(this);
    }
}

// The tree setters: checks, the same-holder case, leaving the old holder, joining the new one. A
// key the new holder already has is refused before the entity leaves its old holder, so a failed
// move leaves it where it was.
Entity::Joined Entity::Place(Entity* value, bool asComponent) {
    CheckHolder(value);
    // The pool hands a pooled entity out again; placed meanwhile, it would have two holders.
    if (disposing || pooled) [[unlikely]]
        RefusePlace();
    // Leaving the old holder may drop the last other reference, and so may the systems that joining
    // a domain can run (deserialise systems, of this entity or of its dependants): those cases go
    // the general way. An entity created by the runtime that has no holder and holds nothing runs
    // none of them here, and only registers on joining: nothing of Domain's walk applies to it.
    if (parent || domain || !IsCreated() || IsRegister() || HasDependants() || childrenDB || componentsDB)
        [[unlikely]] {
        Relocate(value, asComponent);
        return {};
    }
    const bool wasComponent = IsComponent();
    parent = value;
    IsComponent(asComponent);
    const bool added = asComponent ? value->AddTo(value->components, value->componentsDB, &GetType(), this)
                                   : value->AddTo(value->children, value->childrenDB, Id, this);
    if (!added) [[unlikely]]
        RefuseKey(asComponent, wasComponent);
    domain = value->domain;
    instanceId = IdGenerater::Instance().GenerateInstanceId();
    Set(EntityStatus::IsRegister, true);
    EventSystem& system = EventSystem::Instance();
    return {&system, system.Register(this)};
}

void Entity::AwakeNew(const Joined& joined) {
    if (joined.system) [[likely]] {
        joined.system->AwakeRegistered(joined.systems, this);
    } else {
        EventSystem::Instance().AwakeAs(GetType(), this);
    }
}

void Entity::RefusePlace() const {
    if (disposing) throw InvalidOperationException("cant set parent while disposing: " + GetType().Name());
    throw InvalidOperationException("cant set parent of pooled entity: " + GetType().Name());
}

// Only an entity that had no holder gets here: it stays detached, pointing at nothing.
void Entity::RefuseKey(bool asComponent, bool wasComponent) {
    parent = nullptr;
    IsComponent(wasComponent);
    if (asComponent) throw DuplicateKeyException::ForKey(GetType().FullName());
    throw DuplicateKeyException::ForKey(Id);
}

void Entity::Relocate(Entity* value, bool asComponent) {
    Ref<Entity> keep(this);  // leaving the old holder, or a system of joining, may drop the last reference
    if (parent == value) {
        Log::Error("重复设置了Parent: " + GetType().Name() + " parent: " + parent->GetType().Name());
        return;
    }
    if (parent) {
        value->CheckFreeSlot(this, asComponent);
        LeaveHolder();
    }
    const bool wasComponent = IsComponent();
    parent = value;
    IsComponent(asComponent);
    const bool added = asComponent ? value->AddTo(value->components, value->componentsDB, &GetType(), this)
                                   : value->AddTo(value->children, value->childrenDB, Id, this);
    if (!added) RefuseKey(asComponent, wasComponent);
    Domain(parent->domain);
}

void Entity::Parent(Entity* value) {
    Place(value, false);
}

void Entity::ComponentParent(Entity* value) {
    Place(value, true);
}

void Entity::CheckFreeSlot(const Entity* entity, bool asComponent) const {
    if (asComponent) {
        const Type& type = entity->GetType();
        if (components && components->contains(&type)) throw DuplicateKeyException::ForKey(type.FullName());
    } else if (children && children->contains(entity->Id)) {
        throw DuplicateKeyException::ForKey(entity->Id);
    }
}

void Entity::Domain(Entity* value) {
    if (!value) throw Exception("domain cant set null: " + GetType().Name());
    if (domain == value) return;

    Entity* preDomain = domain;
    domain = value;

    if (!preDomain) {
        instanceId = IdGenerater::Instance().GenerateInstanceId();
        IsRegister(true);

        // An entity read from a document gets its maps rebuilt from the serialisable sets.
        if (componentsDB) {
            DropTaken(componentsDB);
            for (auto& [raw, component] : *componentsDB) {
                component->IsComponent(true);
                if (!Components().insert(&component->GetType(), component))
                    throw DuplicateKeyException::ForKey(component->GetType().FullName());
                component->parent = this;
            }
        }
        if (childrenDB) {
            DropTaken(childrenDB);
            for (auto& [raw, child] : *childrenDB) {
                child->IsComponent(false);
                if (!Children().insert(child->Id, child)) throw DuplicateKeyException::ForKey(child->Id);
                child->parent = this;
            }
        }
    }

    if (children) DomainToDependants(children);
    if (components) DomainToDependants(components);

    if (!IsCreated()) {
        IsCreated(true);
        EventSystem::Instance().Deserialize(this);
    }
}

// A dependant read with this entity that has joined another holder since (or waits in the entity
// pool, or is being disposed) is no longer ours: taking it back would give it two holders.
void Entity::DropTaken(EntitySet* db) {
    std::vector<Entity*> taken;
    for (auto& [raw, dependant] : *db) {
        if ((dependant->parent && dependant->parent != this) || dependant->pooled || dependant->disposing)
            taken.push_back(raw);
    }
    for (Entity* raw : taken)
        db->erase(raw);
}

// A dependant's deserialise systems may dispose it, or move or dispose its siblings: those that
// have left this entity meanwhile are no longer ours to set.
template <class Map>
void Entity::DomainToDependants(Map* map) {
    if (!map) return;
    Snapshot held(*map, [](Entity*) { return true; });
    for (size_t i = 0; i < held.Size() && domain; ++i) {
        Ref<Entity> dependant = held[i];
        if (dependant->parent == this) dependant->Domain(domain);
    }
}

Entity* Entity::AddChild(Entity* entity) {
    entity->Parent(this);
    return entity;
}

void Entity::CheckNoComponent(const Type& type) const {
    if (components && components->contains(&type))
        throw Exception("entity already has component: " + type.FullName());
}

Ref<Entity> Entity::NewChild(const Type& type, int64_t id, bool isFromPool, bool awake) {
    Ref<Entity> child = Create(type, isFromPool);
    child->Id = id;
    const Joined joined = child->Place(this, false);
    if (awake) child->AwakeNew(joined);
    return child;
}

Ref<Entity> Entity::NewComponent(const Type& type, bool isFromPool, bool awake) {
    CheckNoComponent(type);
    Ref<Entity> component = Create(type, isFromPool);
    component->Id = Id;
    const Joined joined = component->Place(this, true);
    if (awake) component->AwakeNew(joined);
    return component;
}

Entity* Entity::AddComponent(Entity* component) {
    Ref<Entity> keep(this);  // a deserialise system of the component may dispose this holder
    CheckNoComponent(component->GetType());
    component->ComponentParent(this);
    NotifyAddComponent(component);
    return component;
}

Ref<Entity> Entity::AddComponent(const Type& type, bool isFromPool) {
    Ref<Entity> keep(this);  // the awake system may dispose this holder and drop its last reference
    Ref<Entity> component = NewComponent(type, isFromPool, true);
    NotifyAddComponent(component.get());
    return component;
}

Entity* Entity::GetComponent(const Type& type) {
    if (!components) return nullptr;
    Ref<Entity>* found = components->find(&type);
    if (!found) return nullptr;
    if (!GetType().Is(TypeFlag::IGetComponent)) return found->get();
    // The get-component systems may dispose or move the component, or dispose this holder: what is
    // returned is what this holder still holds afterwards, never an object they freed.
    Ref<Entity> keep(this);
    Ref<Entity> component = *found;
    EventSystem::Instance().GetComponent(this, component.get());
    if (!components) return nullptr;
    found = components->find(&type);
    return found && found->get() == component.get() ? component.get() : nullptr;
}

void Entity::RemoveComponent(Entity* component) {
    if (IsDisposed() || !components) return;
    Ref<Entity> keep(this);  // the get-component systems may dispose this holder
    Ref<Entity> found(GetComponent(component->GetType()));
    if (!found || found->InstanceId() != component->InstanceId()) return;
    RemoveFromComponents(found.get());
    found->Dispose();
}

void Entity::RemoveComponent(const Type& type) {
    if (IsDisposed()) return;
    Ref<Entity> keep(this);  // the get-component systems may dispose this holder
    Ref<Entity> found(GetComponent(type));
    if (!found) return;
    RemoveFromComponents(found.get());
    found->Dispose();
}

template <class Map, class Key>
bool Entity::AddTo(Map*& map, EntitySet*& db, const Key& key, Entity* entity) {
    if (!map) map = FetchContainer<Map>();
    if (!map->insert(key, Ref<Entity>(entity))) return false;
    ++dependantsAdded;
    if (entity->GetType().Is(TypeFlag::ISerializeToEntity)) {
        if (!db) db = FetchContainer<EntitySet>();
        db->insert(entity, Ref<Entity>(entity));
    }
    return true;
}

template <class Map, class Key>
void Entity::RemoveFrom(Map*& map, EntitySet*& db, const Key& key, Entity* entity) {
    if (!map) return;
    // An emptied map stays with its holder, which is likely to take another dependant soon.
    map->erase_if(key, [entity](const Ref<Entity>& held) { return held.get() == entity; });
    if (db && entity->GetType().Is(TypeFlag::ISerializeToEntity)) {
        db->erase(entity);
        if (db->empty() && IsNew()) RecycleContainer(db);
    }
}

void Entity::AddToChildren(Entity* entity) {
    if (!AddTo(children, childrenDB, entity->Id, entity)) throw DuplicateKeyException::ForKey(entity->Id);
}

void Entity::RemoveFromChildren(Entity* entity) {
    RemoveFrom(children, childrenDB, entity->Id, entity);
}

void Entity::AddToComponents(Entity* component) {
    const Type* type = &component->GetType();
    if (!AddTo(components, componentsDB, type, component))
        throw DuplicateKeyException::ForKey(type->FullName());
}

void Entity::RemoveFromComponents(Entity* component) {
    RemoveFrom(components, componentsDB, &component->GetType(), component);
}

// Our InstanceId is already 0, so the dependants do not detach themselves from us; the map is
// cleared as a whole afterwards, and the serialisable set with it. The walk goes over a snapshot of
// the live dependants still held here, and again while destroy systems add new ones, so none is
// skipped and none outlives us.
template <class Map>
void Entity::DisposeDependants(Map* map, EntitySet*& db) {
    auto live = [this](Entity* e) { return e->parent == this && !e->IsDisposed(); };
    do {
        const uint64_t addedBefore = dependantsAdded;
        if (map->size() == 1) {
            // The common case needs no stack: the map holds the one dependant until its Dispose, which
            // holds itself first.
            Entity* only = map->at(0).second.get();
            if (live(only)) only->Dispose();
        } else {
            Snapshot held(*map, live);
            for (size_t i = 0; i < held.Size(); ++i) {
                Ref<Entity> dependant = held[i];
                if (dependant->parent == this) dependant->Dispose();
            }
        }
        if (dependantsAdded == addedBefore) break;
    } while (!map->empty());
    // Dependants loaded with us that our domain walk had not reached yet never joined the runtime:
    // there is nothing to dispose, but they must not keep pointing at us.
    for (auto& entry : *map) {
        if (entry.second->parent == this) entry.second->parent = nullptr;
    }
    map->clear();  // kept, emptied, for the next life of a pooled entity
    if (db) {
        db->clear();
        if (IsNew()) RecycleContainer(db);
    }
}

// Again while the destroy systems of dependants add to the map already walked (a component added
// by a dying child), so nothing is left in a map when this entity goes.
void Entity::DisposeAllDependants() {
    do {
        if (components && !components->empty()) DisposeDependants(components, componentsDB);
        if (children && !children->empty()) DisposeDependants(children, childrenDB);
    } while (HasDependants());
}

void Entity::Dispose() {
    if (instanceId == 0) return;
    Ref<Entity> keep(this);  // leaving the parent below may drop the last other reference
    const bool hasDestroy = GetType().Is(TypeFlag::IDestroy);
    // A destroy system, ours or a dependant's, may dispose the holder, and so drop its last
    // reference, before step 7 reads it; an entity without either runs no system before then. The
    // holder cannot change meanwhile: an entity being disposed cannot be moved, not even by the
    // holder's get-component systems that its removal runs.
    const bool holds = HasDependants();
    Ref<Entity> holder(hasDestroy || holds ? parent : nullptr);
    struct Disposing {
        explicit Disposing(bool& flag) : flag(flag) { flag = true; }
        ~Disposing() { flag = false; }
        bool& flag;
    } disposal(disposing);

    // The game may be closed while the dependants go (a destroy system, or code a wait's teardown
    // resumes, calls Game.Close): the destroy systems are still those of the runtime this entity
    // lived in, so that what it holds (waits, timers) is ended and freed all the same.
    EventSystem* system = hasDestroy ? &EventSystem::Holding(this) : nullptr;
    LeaveIndex();
    instanceId = 0;

    // Dependants first, depth first: components, then children.
    if (holds) DisposeAllDependants();

    if (hasDestroy) {
        system->Destroy(this);
        // A death effect added by a destroy system goes with its holder.
        if (HasDependants()) DisposeAllDependants();
    }

    domain = nullptr;
    if (parent && !parent->IsDisposed()) {
        if (IsComponent()) {
            parent->RemoveComponent(this);
        } else {
            parent->RemoveFromChildren(this);
        }
    }
    parent = nullptr;

    if (IsFromPool()) ObjectPool::Instance().RecycleFor(this);
    status = EntityStatus::None;
}

}  // namespace ET
