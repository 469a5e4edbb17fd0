#pragma once
// A runtime with the resident types registered and a TimerComponent on the process scene.

#include <optional>
#include <string>

#include "RuntimeFixture.h"
#include "codemodules/ResidentModules.h"
#include "runtime/task/ETVoid.h"
#include "runtime/timer/TimerComponent.h"

namespace ET::Tests {

// A handler argument that names itself.
class Label final : public Object {
public:
    explicit Label(std::string text = "") : Text(std::move(text)) {}
    std::string Text;
};

class TimerTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        EventSystem::Instance().Add(ResidentModules::FromHotFix());
    }
    // Rescans the resident types plus `extra`, then adds the component.
    void Start(std::vector<const Type*> extra = {}) {
        std::vector<const Type*> all = ResidentModules::FromHotFix().GetTypes();
        all.insert(all.end(), extra.begin(), extra.end());
        Register(all);
        timers = Game::Scene()->AddComponent<TimerComponent>();
    }
    int64_t Now() const { return clock->NowMs(); }

    Ref<TimerComponent> timers;
};

// Awaits a timer wait and keeps its outcome.
inline ETVoid Await(ETTask<bool> task, std::optional<bool>& outcome) {
    outcome = co_await task;
}

}  // namespace ET::Tests
