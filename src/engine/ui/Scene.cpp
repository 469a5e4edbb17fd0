/*
 * Moves objects between three owners: the active scene, the kept scene and the graveyard.
 * Ownership passes as a unique_ptr through Take(), so an object's address stays the same and
 * references to it hold until it is freed. Destroy() ends an object's part in the frame loop at
 * once but leaves the freeing to Sweep(), which the sweeper's Update() calls.
 */
#include "engine/ui/Scene.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace Engine {

std::vector<GameObject*> Scene::Objects() const {
    std::vector<GameObject*> list;
    list.reserve(objects.size());
    for (const auto& object : objects)
        list.push_back(object.get());
    return list;
}

GameObject* Scene::Find(std::string_view objectName) const {
    for (const auto& object : objects) {
        if (object->Name() == objectName) return object.get();
    }
    return nullptr;
}

// Gives up ownership without destroying; null when the object is not in this scene. The caller
// must set the new `scene` pointer or leave it null.
std::unique_ptr<GameObject> Scene::Take(GameObject& object) {
    auto it =
        std::find_if(objects.begin(), objects.end(), [&object](const auto& o) { return o.get() == &object; });
    if (it == objects.end()) return nullptr;
    std::unique_ptr<GameObject> taken = std::move(*it);
    objects.erase(it);
    taken->scene = nullptr;
    return taken;
}

SceneManager::SceneManager(std::string firstScene, Application& application)
    : application(application),
      active(new Scene(std::move(firstScene))),
      kept(new Scene(KeptSceneName)),
      sweeper(*this) {
    // Registered here, before any object of this manager can exist, so the sweeper comes ahead of
    // their behaviours.
    application.Add(sweeper);
}

SceneManager::~SceneManager() {
    // The objects of the active scene first, then the kept ones, then those waiting to be freed.
    active.reset();
    kept.reset();
    graveyard.clear();
}

GameObject& SceneManager::CreateObject(std::string name) {
    // The constructor is private and open to this class as a friend, which std::make_unique is
    // not.
    auto object = std::unique_ptr<GameObject>(new GameObject(*this, std::move(name)));
    object->scene = active.get();
    active->objects.push_back(std::move(object));
    return *active->objects.back();
}

void SceneManager::Own(const GameObject& object, const char* operation) const {
    if (&object.manager != this)
        throw std::logic_error(
            fmt::format("SceneManager::{}: \"{}\" belongs to another manager", operation, object.Name()));
}

void SceneManager::DontDestroyOnLoad(GameObject& object) {
    Own(object, "DontDestroyOnLoad");
    if (object.destroyed)
        throw std::logic_error(
            fmt::format("SceneManager::DontDestroyOnLoad: \"{}\" has been destroyed", object.Name()));
    if (object.scene == kept.get()) return;
    // An object that is neither destroyed nor kept sits in the active scene, so Take() finds it.
    auto taken = active->Take(object);
    taken->scene = kept.get();
    kept->objects.push_back(std::move(taken));
}

void SceneManager::Destroy(GameObject& object) {
    Own(object, "Destroy");
    if (object.destroyed) return;
    Scene* from = object.scene;
    auto taken = from->Take(object);
    taken->destroyed = true;
    taken->Unregister();
    graveyard.push_back(std::move(taken));
}

Scene& SceneManager::LoadScene(std::string name) {
    // The new scene is in place before the old objects go. Destroy() still finds them, since it
    // follows `object.scene` and not `active`.
    std::unique_ptr<Scene> old = std::exchange(active, std::unique_ptr<Scene>(new Scene(std::move(name))));
    for (GameObject* object : old->Objects())
        Destroy(*object);
    return *active;
}

GameObject* SceneManager::Find(std::string_view name) const {
    if (GameObject* found = active->Find(name)) return found;
    return kept->Find(name);
}

void SceneManager::Sweep() noexcept {
    // A destructor may destroy more objects: free until none is left.
    while (!graveyard.empty()) {
        // The list is emptied into a local one first, so a destructor that calls Destroy() appends
        // to `graveyard` and not to the vector being cleared; the loop then takes that new entry
        // on its next pass.
        auto freed = std::move(graveyard);
        graveyard.clear();
        freed.clear();
    }
}

}  // namespace Engine
