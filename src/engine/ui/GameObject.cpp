/*
 * Ties each behaviour's life to its object and its place on the frame loop.
 */
#include "engine/ui/GameObject.h"

#include <stdexcept>

#include <fmt/format.h>

#include "engine/loop/Application.h"
#include "engine/ui/Scene.h"

namespace Engine {

// The parameter is copied into the member, not moved, because `ui(name)` still reads the parameter
// afterwards.
GameObject::GameObject(SceneManager& manager, std::string name) : manager(manager), name(name), ui(name) {}

GameObject::~GameObject() {
    Unregister();
    // Behaviours go in reverse order of adding, as the destruction of any owner of members does.
    while (!behaviours.empty())
        behaviours.pop_back();
}

void GameObject::SetActive(bool active) noexcept {
    ui.SetActive(active);
}

void GameObject::Attach(std::unique_ptr<Behaviour> behaviour) {
    if (destroyed)
        throw std::logic_error(fmt::format("GameObject::AddBehaviour: \"{}\" has been destroyed", name));
    // Ownership is taken first; the move leaves `behaviour` null, so the registration reaches the
    // object through the vector.
    behaviours.push_back(std::move(behaviour));
    manager.GetApplication().Add(*behaviours.back());
}

void GameObject::Unregister() noexcept {
    for (auto& behaviour : behaviours) {
        if (Application* application = behaviour->RegisteredWith()) application->Remove(*behaviour);
    }
}

}  // namespace Engine
