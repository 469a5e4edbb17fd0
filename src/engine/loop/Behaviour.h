#pragma once
// A participant in the frame loop: the hooks an Engine::Application calls, in the order its
// RunFrame documents. Every hook is a no-op unless overridden. A behaviour is not owned by the
// application it is registered with; destroying a registered behaviour takes it off that application.
// A behaviour is a WaitOwner: its coroutines tie their waits to it (co_await NextFrame(*this)), and
// those waits end when it is removed or destroyed. Main thread only.

#include "engine/loop/WaitOwner.h"

namespace Engine {

class Application;

class Behaviour : public WaitOwner {
public:
    Behaviour() = default;
    // A copy starts unregistered: registration belongs to the object that was added.
    Behaviour(const Behaviour&) noexcept : WaitOwner() {}
    Behaviour& operator=(const Behaviour&) noexcept { return *this; }
    virtual ~Behaviour();

    // Once per registration, at the start of the first frame after Add, before any other frame hook.
    virtual void Start() {}
    // Once per frame.
    virtual void Update() {}
    // Once per elapsed fixed step (see Application::SetFixedStepMs), before Update.
    virtual void FixedUpdate() {}
    // Once per frame, after every Update and after the coroutines of the frame have been resumed.
    virtual void LateUpdate() {}
    // When the application gains (true) or loses (false) the focus.
    virtual void OnApplicationFocus(bool /*focus*/) {}
    // Once, when the application is asked to quit.
    virtual void OnApplicationQuit() {}

    // The application this behaviour is registered with, or null.
    [[nodiscard]] Application* RegisteredWith() const noexcept { return application; }

private:
    friend class Application;
    Application* application = nullptr;
};

}  // namespace Engine
