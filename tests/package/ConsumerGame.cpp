/*
 * Registers a small module with the event system, then runs its tower on a manual clock until a
 * coroutine disposes of it. Both modules go in before the timer component and the tower exist, so
 * their awake and update systems are known by then. Each frame moves the clock before updating the
 * game.
 */
#include "ConsumerGame.h"

#include "codemodules/ResidentModules.h"
#include "engine/loop/Clock.h"
#include "runtime/entity/Entity.h"
#include "runtime/game/Game.h"
#include "runtime/task/ETVoid.h"
#include "runtime/timer/TimerComponent.h"

namespace Consumer {

class Tower final : public ET::Entity, public ET::IAwake<int>, public ET::IUpdate {
public:
    int Range = 0;
    int Updates = 0;
};

class TowerAwakeSystem final : public ET::AwakeSystem<Tower, int> {
public:
    void Awake(Tower* self, int range) override { self->Range = range; }
};

class TowerUpdateSystem final : public ET::UpdateSystem<Tower> {
public:
    void Update(Tower* self) override { ++self->Updates; }
};

void RegisterTypes(ET::ModuleBuilder& types) {
    types.Add<Tower>();
    types.Add<TowerAwakeSystem>();
    types.Add<TowerUpdateSystem>();
}

ET::ETVoid Finish(ET::Ref<Tower> tower, bool& done) {
    co_await ET::TimerComponent::Instance->WaitAsync(50);
    tower->Dispose();
    done = true;
}

}  // namespace Consumer

const ET::Module& ConsumerModule() {
    static ET::Module module("Consumer.Game", &Consumer::RegisterTypes);
    return module;
}

int RunConsumerGame() {
    Engine::ScopedManualClock clock(1772323200000);
    ET::EventSystem::Instance().Add(ET::ResidentModules::FromHotFix());
    ET::EventSystem::Instance().Add(ConsumerModule());
    ET::Game::Scene()->AddComponent<ET::TimerComponent>();
    auto tower = ET::Game::Scene()->AddChild<Consumer::Tower>(3);
    bool done = false;
    Consumer::Finish(tower, done);
    // Ten milliseconds a frame bring the 50 ms wait due in the fifth frame; the cap of ten ends
    // the loop even if `done` stays false.
    for (int frame = 0; frame < 10 && !done; ++frame) {
        clock->Advance(10);
        ET::Game::Update();
    }
    int updates = tower->Range == 3 && done ? tower->Updates : -1;
    ET::Game::Close();
    return updates;
}
