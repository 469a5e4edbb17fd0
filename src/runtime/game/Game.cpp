#include "runtime/game/Game.h"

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
    // list breaks the walk the way a modified collection does.
    auto& actions = FrameFinishCallback;
    const size_t count = actions.size();
    for (size_t i = 0; i < count; ++i) {
        actions[i]();
        if (actions.size() != count)
            throw InvalidOperationException(
                "Collection was modified; enumeration operation may not execute.");
    }
    actions.clear();
}

void Game::Close() {
    Ref<ET::Scene>& scene = ProcessScene();
    if (scene) {
        Ref<ET::Scene> closing = std::move(scene);
        closing->Dispose();
    }
    BasePool::Instance().Dispose();
    ET::EventSystem::Instance().Dispose();
    ET::IdGenerater::Instance().Dispose();
}

}  // namespace ET
