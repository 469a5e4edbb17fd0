#pragma once
// The scene entity: the root of a domain. A scene is its own domain; a scene without a parent is its
// own parent. Scenes redefine the tree links with plain semantics: placing a scene under a parent
// adds it to that parent's children without the checks of ordinary entities, and setting its domain
// does not propagate. Main thread only.

#include <cstdint>
#include <string>
#include <unordered_map>

#include "runtime/entity/Entity.h"

namespace ET {

enum class SceneType : int32_t {
    Process = 0,
    Manager = 1,
    Realm = 2,
    Gate = 3,
    Http = 4,
    Location = 5,
    Map = 6,
    Zone = 7,
    Client = 30,
    LoginScene = 31,
    HallScene = 32,
    BattleScene = 33,
};

// The value name of a scene type ("Process"), or its number when it has no name.
std::string ToString(SceneType type);

enum class Zone : int32_t { SingleZone = 1 };

class Scene final : public Entity {
public:
    Scene(int64_t instanceId, int32_t zone, ET::SceneType sceneType, std::string name, Entity* parent);
    Scene(int64_t id, int64_t instanceId, int32_t zone, ET::SceneType sceneType, std::string name,
          Entity* parent);

    [[nodiscard]] int32_t Zone() const { return zone; }
    [[nodiscard]] ET::SceneType SceneType() const { return sceneType; }
    std::string Name;

    [[nodiscard]] Entity* Parent() const { return Entity::Parent(); }
    [[nodiscard]] Entity* Domain() const { return Entity::Domain(); }

    // The child scene with that Id, or null.
    Scene* Get(int64_t id);

    void Dispose() override;

private:
    void Parent(Entity* value);
    void Domain(Entity* value) { SetDomainField(value); }

    int32_t zone;
    ET::SceneType sceneType;
};

struct EntitySceneFactory {
    static Ref<Scene> CreateScene(int64_t id, int64_t instanceId, int32_t zone, SceneType sceneType,
                                  const std::string& name, Entity* parent = nullptr);
    static Ref<Scene> CreateScene(int64_t instanceId, int32_t zone, SceneType sceneType,
                                  const std::string& name, Entity* parent = nullptr);
    static Ref<Scene> CreateScene(int32_t zone, SceneType sceneType, const std::string& name,
                                  Entity* parent = nullptr);
};

struct SceneHelper {
    // The zone of the entity's domain; 0 without a domain.
    static int32_t DomainZone(const Entity* entity);
    // The entity's domain as a scene; null without a domain.
    static Scene* DomainScene(const Entity* entity);
};

// A marker component of the zone scenes; its systems belong to the game code.
class ZoneSceneFlagComponent final : public Entity, public IAwake<>, public IDestroy {};

// The zone scenes by zone number; its systems belong to the game code.
class ZoneSceneManagerComponent final : public Entity, public IAwake<>, public IDestroy {
public:
    static ZoneSceneManagerComponent* Instance;
    std::unordered_map<int32_t, Ref<Scene>> ZoneScenes;
};

}  // namespace ET
