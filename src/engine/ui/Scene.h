#pragma once
// Scenes and their loading. A SceneManager has one active scene and the "DontDestroyOnLoad" scene of
// the objects kept across loads. Loading a scene makes a new, empty active scene and destroys every
// object of the old one that was not kept.
//
// Destroying an object takes it out of its scene and its behaviours off the frame loop at once (no
// hook of theirs runs again, their waits end); the object itself is freed at the start of the next
// frame's update step, or with the manager, so that a behaviour may destroy its own object, or load
// a scene, from inside one of its hooks. A destroyed object is not to be used after that frame.
//
// The manager registers its own behaviour (the one that frees destroyed objects) with the
// Application; the Application must outlive the manager, and the manager is not to be destroyed
// from inside a hook of one of its objects. Main thread only.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/loop/Application.h"
#include "engine/loop/Behaviour.h"
#include "engine/ui/GameObject.h"

namespace Engine {

class Scene {
public:
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    [[nodiscard]] const std::string& Name() const noexcept { return name; }
    // The objects of the scene, in the order they were made or moved in (a copy: safe to walk while
    // objects are made or destroyed).
    [[nodiscard]] std::vector<GameObject*> Objects() const;
    // The first object named `objectName`, or null.
    [[nodiscard]] GameObject* Find(std::string_view objectName) const;

private:
    friend class SceneManager;
    explicit Scene(std::string name) : name(std::move(name)) {}

    std::unique_ptr<GameObject> Take(GameObject& object);

    const std::string name;
    std::vector<std::unique_ptr<GameObject>> objects;
};

class SceneManager {
public:
    static constexpr const char* KeptSceneName = "DontDestroyOnLoad";

    // Starts with an empty active scene named `firstScene`; behaviours run on `application`.
    explicit SceneManager(std::string firstScene, Application& application = Application::Current());
    ~SceneManager();
    SceneManager(const SceneManager&) = delete;
    SceneManager& operator=(const SceneManager&) = delete;

    [[nodiscard]] Application& GetApplication() const noexcept { return application; }
    [[nodiscard]] Scene& ActiveScene() const noexcept { return *active; }
    [[nodiscard]] Scene& KeptScene() const noexcept { return *kept; }

    // Makes an object in the active scene.
    GameObject& CreateObject(std::string name);
    // Moves `object` into the kept scene, so that later loads leave it alone. Throws
    // std::logic_error for a destroyed object or one of another manager.
    void DontDestroyOnLoad(GameObject& object);
    // Destroys `object` (see above); a destroyed one is left alone. Throws std::logic_error for an
    // object of another manager.
    void Destroy(GameObject& object);
    // Makes a new active scene named `name`, destroying the objects of the old one.
    Scene& LoadScene(std::string name);
    // The first object named `name` in the active scene, then in the kept scene; or null.
    [[nodiscard]] GameObject* Find(std::string_view name) const;

    // Destroyed objects not yet freed.
    [[nodiscard]] size_t PendingDestroyCount() const noexcept { return graveyard.size(); }

private:
    friend class GameObject;

    // Frees destroyed objects at the start of each update step (it is registered first).
    class Sweeper : public Behaviour {
    public:
        explicit Sweeper(SceneManager& manager) : manager(manager) {}
        void Update() override { manager.Sweep(); }

    private:
        SceneManager& manager;
    };

    void Sweep() noexcept;
    void Own(const GameObject& object, const char* operation) const;

    Application& application;
    std::unique_ptr<Scene> active;
    std::unique_ptr<Scene> kept;
    std::vector<std::unique_ptr<GameObject>> graveyard;
    Sweeper sweeper;
};

}  // namespace Engine
