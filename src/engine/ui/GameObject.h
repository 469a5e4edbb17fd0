#pragma once
// Scene objects: a GameObject holds behaviours (the frame loop's participants, registered with the
// SceneManager's Application as they are added) and a widget tree, and can be shown or hidden and
// kept across scene loads. Objects are made and destroyed through their SceneManager (Scene.h).
//
// Shown/hidden is what a person sees: hiding an object hides its widget tree; its behaviours keep
// their hooks (a hidden loading screen still follows the update it shows when shown again).
//
// Ownership: the object owns its behaviours and its widget tree; its scene (or the manager, for a
// destroyed object waiting to be freed) owns the object. Main thread only.

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/loop/Behaviour.h"
#include "engine/ui/Widget.h"

namespace Engine {

class Scene;
class SceneManager;

class GameObject {
public:
    ~GameObject();
    GameObject(const GameObject&) = delete;
    GameObject& operator=(const GameObject&) = delete;

    [[nodiscard]] const std::string& Name() const noexcept { return name; }

    // Shows or hides the object and its widget tree.
    void SetActive(bool active) noexcept;
    [[nodiscard]] bool ActiveSelf() const noexcept { return ui.ActiveSelf(); }

    // Makes a behaviour of type T from `args`, owned by this object, and registers it with the frame
    // loop: it starts at the beginning of the next frame. Throws std::logic_error on a destroyed object.
    template <class T, class... A>
    requires std::derived_from<T, Behaviour> T& AddBehaviour(A&&... args) {
        auto behaviour = std::make_unique<T>(std::forward<A>(args)...);
        T& added = *behaviour;
        Attach(std::move(behaviour));
        return added;
    }
    // The first behaviour of type T (or derived from it), or null.
    template <class T>
    [[nodiscard]] T* GetBehaviour() const {
        for (const auto& behaviour : behaviours) {
            if (auto* found = dynamic_cast<T*>(behaviour.get())) return found;
        }
        return nullptr;
    }
    [[nodiscard]] size_t BehaviourCount() const noexcept { return behaviours.size(); }

    // The root of the object's widget tree: a panel named after the object, shown with it.
    [[nodiscard]] Panel& Ui() noexcept { return ui; }

    // The scene the object is in (the manager's "DontDestroyOnLoad" scene once kept); null once
    // destroyed.
    [[nodiscard]] Scene* GetScene() const noexcept { return scene; }
    [[nodiscard]] bool IsDestroyed() const noexcept { return destroyed; }

private:
    friend class Scene;
    friend class SceneManager;
    GameObject(SceneManager& manager, std::string name);

    void Attach(std::unique_ptr<Behaviour> behaviour);
    // Takes every behaviour off the frame loop (no further hooks, waits dropped).
    void Unregister() noexcept;

    SceneManager& manager;
    const std::string name;
    Scene* scene = nullptr;
    bool destroyed = false;
    std::vector<std::unique_ptr<Behaviour>> behaviours;
    Panel ui;
};

}  // namespace Engine
