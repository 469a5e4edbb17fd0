#include "runtime/game/Game.h"

#include <utility>

#include "runtime/core/Exceptions.h"

namespace ET {

std::vector<std::function<void()>> Game::FrameFinishCallback;

static Ref<Scene>& ProcessScene() {
    static Ref<Scene>* scene = new Ref<Scene>();  // lives for the process, past static destruction
    return *scene;
}

Scene* Game::Scene() {
    Ref<ET::Scene>& scene = ProcessScene();
    if (!scene) {
        scene = EntitySceneFactory::CreateScene(ET::IdGenerater::Instance().GenerateInstanceId(), 0,
                                                SceneType::Process, "Process", nullptr);
    }
    return scene.get();
}

void Game::Update() {
    ET::ThreadSynchronizationContext::Instance().Update();
    ET::TimeInfo::Instance().Update();
    ET::EventSystem::Instance().Update();
}

void Game::LateUpdate() {
    ET::EventSystem::Instance().LateUpdate();
}

void Game::FixUpdate() {
    ET::EventSystem::Instance().FixUpdate();
}

void Game::FrameFinish() {
    // An action that throws ends the walk and leaves the list as it is; an action that changes the
    // list breaks the walk the way a modified collection does. The running action is held here while
    // it runs, so an action that appends (and so reallocates the list) does not destroy itself.
    auto& actions = FrameFinishCallback;
    const size_t count = actions.size();
    for (size_t i = 0; i < count; ++i) {
        std::function<void()> running = std::exchange(actions[i], nullptr);
        if (!running) continue;  // an action already running further up (FrameFinish called from one)
        auto putBack = [&] {
            if (i < actions.size() && !actions[i]) actions[i] = std::move(running);
        };
        try {
            running();
        } catch (...) {
            putBack();
            throw;
        }
        putBack();
        if (actions.size() != count)
            throw InvalidOperationException(
                "Collection was modified; enumeration operation may not execute.");
    }
    actions.clear();
}

void Game::Close() {
    // A destroy system may call Close again: the outer call finishes the work.
    static bool closing = false;
    if (closing) return;
    closing = true;
    struct Reset {
        ~Reset() { closing = false; }
    } reset;

    // Disposed first, forgotten afterwards: destroy systems that read Game.Scene() meanwhile get the
    // scene being closed, and what they add to it is disposed with it.
    Ref<ET::Scene>& scene = ProcessScene();
    if (scene) {
        Ref<ET::Scene> closingScene = scene;
        closingScene->Dispose();
        scene = nullptr;
    }
    BasePool::Instance().Dispose();
    ET::EventSystem::Instance().Dispose();
    ET::IdGenerater::Instance().Dispose();
}

}  // namespace ET
