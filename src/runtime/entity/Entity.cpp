#include "runtime/entity/Entity.h"

#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"

namespace ET {

namespace {

template <class Container>
Container* FetchContainer() {
    return BasePool::Instance().Fetch<Container>();
}

template <class Container>
void RecycleContainer(Container*& container) {
    container->clear();
    BasePool::Instance().Recycle(container);
    container = nullptr;
}

}  // namespace

Entity::~Entity() {
    // An entity freed while still indexed (a root that was dropped without Dispose) must not stay in
    // the event system's index.
    if (IsRegister() && instanceId != 0 && EventSystem::Instance().Get(instanceId) == this)
        EventSystem::Instance().Remove(instanceId);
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
    if (IsRegister() == value) return;
    Set(EntityStatus::IsRegister, value);
    EventSystem::Instance().RegisterSystem(this, value);
}

Ref<Entity> Entity::Create(const Type& type, bool isFromPool) {
    Ref<Entity> entity;
    if (isFromPool) {
        entity = ObjectPool::Instance().Fetch(type);
    } else if (type.Is(TypeFlag::Entity)) {
        Ref<Object> made = type.CreateInstance();
        entity = Ref<Entity>(static_cast<Entity*>(made.get()));
    }
    if (!entity) throw InvalidOperationException("cannot create entity of type " + type.FullName());
    entity->IsFromPool(isFromPool);
    entity->IsCreated(true);
    entity->IsNew(true);
    entity->Id = 0;
    return entity;
}

// Steps 1 to 3 of both tree setters.
void Entity::CheckHolder(Entity* value) const {
    const std::string& name = GetType().Name();
    if (!value) throw Exception("cant set parent null: " + name);
    if (value == this) throw Exception("cant set parent self: " + name);
    if (!value->Domain()) {
        throw Exception("cant set parent because parent domain is null: " + name + " " +
                        value->GetType().Name());
    }
}

// Takes the entity out of the holder it has, from the map it is actually held in.
void Entity::LeaveHolder() {
    if (IsComponent()) {
        parent->RemoveFromComponents(this);
    } else {
        parent->RemoveFromChildren(this);
    }
}

void Entity::Parent(Entity* value) {
    Place(value, false);
}

void Entity::ComponentParent(Entity* value) {
    Place(value, true);
}

// The tree setters: checks, the same-holder case, leaving the old holder, joining the new one.
void Entity::Place(Entity* value, bool asComponent) {
    CheckHolder(value);
    Ref<Entity> keep(this);  // leaving the old holder may drop the last other reference
    if (parent) {
        if (parent == value) {
            Log::Error("重复设置了Parent: " + GetType().Name() + " parent: " + parent->GetType().Name());
            return;
        }
        LeaveHolder();
    }
    parent = value;
    IsComponent(asComponent);
    if (asComponent) {
        parent->AddToComponents(this);
    } else {
        parent->AddToChildren(this);
    }
    Domain(parent->domain);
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
            for (auto& [raw, component] : *componentsDB) {
                component->IsComponent(true);
                if (!Components().insert(&component->GetType(), component))
                    throw DuplicateKeyException::ForKey(component->GetType().FullName());
                component->parent = this;
            }
        }
        if (childrenDB) {
            for (auto& [raw, child] : *childrenDB) {
                child->IsComponent(false);
                if (!Children().insert(child->Id, child)) throw DuplicateKeyException::ForKey(child->Id);
                child->parent = this;
            }
        }
    }

    // Index walks: a dependant's domain change may not add or remove siblings, but stay in bounds.
    if (children) {
        for (size_t i = 0; children && i < children->size(); ++i) {
            Ref<Entity> child = children->at(i).second;
            child->Domain(domain);
        }
    }
    if (components) {
        for (size_t i = 0; components && i < components->size(); ++i) {
            Ref<Entity> component = components->at(i).second;
            component->Domain(domain);
        }
    }

    if (!IsCreated()) {
        IsCreated(true);
        EventSystem::Instance().Deserialize(this);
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

Ref<Entity> Entity::NewComponent(const Type& type, bool isFromPool) {
    CheckNoComponent(type);
    Ref<Entity> component = Create(type, isFromPool);
    component->Id = Id;
    component->ComponentParent(this);
    return component;
}

void Entity::NotifyAddComponent(Entity* component) {
    if (GetType().Is(TypeFlag::IAddComponent)) EventSystem::Instance().AddComponent(this, component);
}

Entity* Entity::AddComponent(Entity* component) {
    CheckNoComponent(component->GetType());
    component->ComponentParent(this);
    NotifyAddComponent(component);
    return component;
}

Ref<Entity> Entity::AddComponent(const Type& type, bool isFromPool) {
    Ref<Entity> component = NewComponent(type, isFromPool);
    EventSystem::Instance().Awake(component.get());
    NotifyAddComponent(component.get());
    return component;
}

Entity* Entity::GetComponent(const Type& type) {
    if (!components) return nullptr;
    Ref<Entity>* found = components->find(&type);
    if (!found) return nullptr;
    Entity* component = found->get();
    if (GetType().Is(TypeFlag::IGetComponent)) EventSystem::Instance().GetComponent(this, component);
    return component;
}

void Entity::RemoveComponent(Entity* component) {
    if (IsDisposed() || !components) return;
    Ref<Entity> found(GetComponent(component->GetType()));
    if (!found || found->InstanceId() != component->InstanceId()) return;
    RemoveFromComponents(found.get());
    found->Dispose();
}

void Entity::RemoveComponent(const Type& type) {
    if (IsDisposed()) return;
    Ref<Entity> found(GetComponent(type));
    if (!found) return;
    RemoveFromComponents(found.get());
    found->Dispose();
}

void Entity::AddToChildren(Entity* entity) {
    if (!Children().insert(entity->Id, Ref<Entity>(entity))) throw DuplicateKeyException::ForKey(entity->Id);
    if (entity->GetType().Is(TypeFlag::ISerializeToEntity)) {
        if (!childrenDB) childrenDB = FetchContainer<EntitySet>();
        childrenDB->insert(entity, Ref<Entity>(entity));
    }
}

void Entity::RemoveFromChildren(Entity* entity) {
    if (!children) return;
    Ref<Entity>* held = children->find(entity->Id);
    if (held && held->get() == entity) children->erase(entity->Id);
    if (children->empty()) RecycleContainer(children);
    if (entity->GetType().Is(TypeFlag::ISerializeToEntity) && childrenDB) {
        childrenDB->erase(entity);
        if (childrenDB->empty() && IsNew()) RecycleContainer(childrenDB);
    }
}

void Entity::AddToComponents(Entity* component) {
    const Type* type = &component->GetType();
    if (!Components().insert(type, Ref<Entity>(component)))
        throw DuplicateKeyException::ForKey(type->FullName());
    if (type->Is(TypeFlag::ISerializeToEntity)) {
        if (!componentsDB) componentsDB = FetchContainer<EntitySet>();
        componentsDB->insert(component, Ref<Entity>(component));
    }
}

void Entity::RemoveFromComponents(Entity* component) {
    if (!components) return;
    const Type* type = &component->GetType();
    Ref<Entity>* held = components->find(type);
    if (held && held->get() == component) components->erase(type);
    if (components->empty()) RecycleContainer(components);
    if (type->Is(TypeFlag::ISerializeToEntity) && componentsDB) {
        componentsDB->erase(component);
        if (componentsDB->empty() && IsNew()) RecycleContainer(componentsDB);
    }
}

// Our InstanceId is already 0, so the dependants do not detach themselves from us; the map is
// cleared as a whole afterwards, and the serialisable set with it.
template <class Map>
void Entity::DisposeDependants(Map*& map, EntitySet*& db) {
    if (!map) return;
    for (size_t i = 0; map && i < map->size(); ++i) {
        Ref<Entity> dependant = map->at(i).second;
        dependant->Dispose();
    }
    if (map) RecycleContainer(map);
    if (db) {
        db->clear();
        if (IsNew()) RecycleContainer(db);
    }
}

void Entity::Dispose() {
    if (instanceId == 0) return;
    Ref<Entity> keep(this);  // leaving the parent below may drop the last other reference

    IsRegister(false);
    instanceId = 0;

    // Dependants first, depth first: components, then children.
    DisposeDependants(components, componentsDB);
    DisposeDependants(children, childrenDB);

    if (GetType().Is(TypeFlag::IDestroy)) EventSystem::Instance().Destroy(this);

    domain = nullptr;
    if (parent && !parent->IsDisposed()) {
        if (IsComponent()) {
            parent->RemoveComponent(this);
        } else {
            parent->RemoveFromChildren(this);
        }
    }
    parent = nullptr;

    if (IsFromPool()) ObjectPool::Instance().Recycle(this);
    status = EntityStatus::None;
}

}  // namespace ET
