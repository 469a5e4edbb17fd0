/*
 * Builds scenes, links them into the entity tree and answers which scene an entity belongs to. The
 * factory functions end in one constructor, which sets the ids, registers the scene, attaches it
 * to its parent and makes it its own domain. The helpers at the end rely on that last step: they
 * read an entity's domain and cast it back to a scene.
 */
#include "runtime/game/Scene.h"

#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"

namespace ET {

ZoneSceneManagerComponent* ZoneSceneManagerComponent::Instance = nullptr;

std::string ToString(SceneType type) {
    switch (type) {
        case SceneType::Process:
            return "Process";
        case SceneType::Manager:
            return "Manager";
        case SceneType::Realm:
            return "Realm";
        case SceneType::Gate:
            return "Gate";
        case SceneType::Http:
            return "Http";
        case SceneType::Location:
            return "Location";
        case SceneType::Map:
            return "Map";
        case SceneType::Zone:
            return "Zone";
        case SceneType::Client:
            return "Client";
        case SceneType::LoginScene:
            return "LoginScene";
        case SceneType::HallScene:
            return "HallScene";
        case SceneType::BattleScene:
            return "BattleScene";
    }
    // Reached by a value without a case, so SceneType(8) gives "8".
    return std::to_string(int32_t(type));
}

// One number serves as both ids: instanceId 5 gives Id 5 and InstanceId 5.
Scene::Scene(int64_t instanceId, int32_t zone, ET::SceneType sceneType, std::string name, Entity* parent)
    : Scene(instanceId, instanceId, zone, sceneType, std::move(name), parent) {}

Scene::Scene(int64_t id, int64_t instanceId, int32_t zone, ET::SceneType sceneType, std::string name,
             Entity* parent)
    : Name(std::move(name)), zone(zone), sceneType(sceneType) {
    // Id must be set before Parent(parent) runs, because the parent's children are keyed by it.
    Id = id;
    InstanceId(instanceId);
    IsCreated(true);
    IsNew(true);
    IsRegister(true);
    Parent(parent);
    Domain(this);
    Log::Info("scene create: {0} {1} {2} {3} {4}", ET::ToString(sceneType), Name, Id, InstanceId(), zone);
}

void Scene::Parent(Entity* value) {
    if (!value) {
        // A root is its own parent and enters no children map, so a loop climbing the tree must
        // stop at a scene that is its own parent instead of waiting for null.
        SetParentField(this);
        return;
    }
    SetParentField(value);
    // Checked before a reference is taken: the scene may still be under construction.
    if (value->Children().contains(Id)) throw DuplicateKeyException::ForKey(Id);
    value->Children().insert(Id, Ref<Entity>(this));
}

Scene* Scene::Get(int64_t id) {
    // A child that exists under this id but is not a Scene also gives null, through the failed
    // cast.
    Ref<Entity>* child = Children().find(id);
    return child ? dynamic_cast<Scene*>(child->get()) : nullptr;
}

void Scene::Dispose() {
    Ref<Entity> keep(this);  // the log line below reads the scene after its parent let go of it
    Entity::Dispose();
    Log::Info("scene dispose: {0} {1} {2} {3} {4}", ET::ToString(sceneType), Name, Id, InstanceId(), zone);
}


Ref<Scene> EntitySceneFactory::CreateScene(int64_t id, int64_t instanceId, int32_t zone, SceneType sceneType,
                                           const std::string& name, Entity* parent) {
    return MakeRef<Scene>(id, instanceId, zone, sceneType, name, parent);
}

Ref<Scene> EntitySceneFactory::CreateScene(int64_t instanceId, int32_t zone, SceneType sceneType,
                                           const std::string& name, Entity* parent) {
    return MakeRef<Scene>(instanceId, zone, sceneType, name, parent);
}

Ref<Scene> EntitySceneFactory::CreateScene(int32_t zone, SceneType sceneType, const std::string& name,
                                           Entity* parent) {
    // The generated number becomes both Id and instance id, through the shorter constructor.
    int64_t instanceId = IdGenerater::Instance().GenerateInstanceId();
    return MakeRef<Scene>(instanceId, zone, sceneType, name, parent);
}

// A missing domain passes through as null, while a domain of another class throws, so callers only
// need to handle null.
static Scene* AsScene(Entity* domain) {
    if (!domain) return nullptr;
    auto* scene = dynamic_cast<Scene*>(domain);
    if (!scene) throw InvalidCastException::Between(domain->GetType().FullName(), TypeOf<Scene>().FullName());
    return scene;
}

int32_t SceneHelper::DomainZone(const Entity* entity) {
    Scene* scene = AsScene(entity->Domain());
    // 0 is also the zone Game::Scene() gives the process scene, so this result alone does not
    // prove that the domain is missing.
    return scene ? scene->Zone() : 0;
}

Scene* SceneHelper::DomainScene(const Entity* entity) {
    return AsScene(entity->Domain());
}

}  // namespace ET
