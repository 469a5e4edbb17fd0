/*
 * Runs a timed demonstration in which a field keeps gaining short-lived units while the frame loop
 * updates them. `RunShowcase` registers the types, creates the timer component, the field and the
 * first units, and then runs the application until a stop time. Timers do the rest: one repeats
 * and adds a batch of units, and each unit has its own that disposes it. The awake and destroy
 * systems keep the counts on the shared `field` pointer, which `Scout` reads for its reports.
 */
#include "Showcase.h"

#include <memory>
#include <string>

#include "codemodules/ResidentModules.h"
#include "engine/loop/Application.h"
#include "engine/loop/Behaviour.h"
#include "engine/loop/Clock.h"
#include "runtime/core/Log.h"
#include "runtime/entity/Entity.h"
#include "runtime/event/EventSystem.h"
#include "runtime/game/Game.h"
#include "runtime/services/TimeHelper.h"
#include "runtime/task/ETTask.h"
#include "runtime/task/ETVoid.h"
#include "runtime/timer/TimerComponent.h"

namespace Tessel {

// --- The showcase's own game classes ---

// A unit on the field: it advances every frame and is removed when its lifetime timer fires.
class Unit final : public ET::Entity, public ET::IAwake<int>, public ET::IUpdate, public ET::IDestroy {
public:
    // From 0 to 4, as both places that add units pass `i % 5`.
    int Lane = 0;
    int64_t Steps = 0;
    // Kept so that the destroy system can cancel the timer of a unit that goes before its time.
    int64_t LifeTimer = 0;
};

// The field: counts what happened to its units.
class Field final : public ET::Entity, public ET::IAwake<>, public ET::IDestroy {
public:
    int64_t Spawned = 0;
    int64_t Removed = 0;
    int64_t Waves = 0;
};

// These numbers tie a timer to its handler: the one given when the timer is created must match the
// one in the handler's `TimerAttribute`, and no two handlers here may share one.
constexpr int32_t UnitExpiredTimer = 1;
constexpr int32_t WaveTimer = 2;

// Set when the field awakes and null again once it is destroyed. The unit systems use it without a
// test, so the field has to exist before the first unit is added.
inline Field* field = nullptr;

class UnitAwakeSystem final : public ET::AwakeSystem<Unit, int> {
public:
    void Awake(Unit* self, int lane) override {
        self->Lane = lane;
        self->Steps = 0;
        // Each unit lives 300 to 1800 ms.
        int64_t life = 300 + (self->Id % 16) * 100;
        // The timer takes a point in time, not a duration. An id of 37 gives 37 % 16 = 5, so that
        // unit lives 300 + 500 = 800 ms.
        self->LifeTimer = ET::TimerComponent::Instance->NewOnceTimer(ET::TimeHelper::ServerNow() + life,
                                                                     UnitExpiredTimer, ET::ObjectRef(self));
        ++field->Spawned;
    }
};

class UnitUpdateSystem final : public ET::UpdateSystem<Unit> {
public:
    void Update(Unit* self) override { ++self->Steps; }
};

class UnitDestroySystem final : public ET::DestroySystem<Unit> {
public:
    void Destroy(Unit* self) override {
        // A unit can also go while its timer is still pending, for instance when the game closes,
        // so the timer is cancelled. The component itself may be gone by then, hence the test.
        if (ET::TimerComponent::Instance) ET::TimerComponent::Instance->Remove(self->LifeTimer);
        ++field->Removed;
    }
};

class UnitExpired final : public ET::ATimer<Unit> {
public:
    static ET::AttributeList Attributes() {
        return ET::DeclareAttributes<UnitExpired>(ET::TimerAttribute(UnitExpiredTimer));
    }
    void Run(Unit* unit) override {
        // The timer holds only a reference to the unit, which may be gone or disposed when it
        // fires. Disposing leads to `UnitDestroySystem`, which does the counting.
        if (unit && !unit->IsDisposed()) unit->Dispose();
    }
};

// Every wave brings a batch of new units onto the field.
class WaveArrives final : public ET::ATimer<Field> {
public:
    static ET::AttributeList Attributes() {
        return ET::DeclareAttributes<WaveArrives>(ET::TimerAttribute(WaveTimer));
    }
    void Run(Field* self) override {
        ++self->Waves;
        // 50 units for each of the five lanes. At one wave every 250 ms that makes 1000 new units
        // a second.
        for (int i = 0; i < 250; ++i)
            self->AddChild<Unit>(i % 5, true);
    }
};

class FieldAwakeSystem final : public ET::AwakeSystem<Field> {
public:
    void Awake(Field* self) override { field = self; }
};

class FieldDestroySystem final : public ET::DestroySystem<Field> {
public:
    void Destroy(Field* self) override {
        // The totals are logged first, while the field still exists; `Scout` takes the null
        // pointer as the sign to stop.
        ET::Log::Info("field closed: {0} units spawned, {1} removed, {2} waves", self->Spawned, self->Removed,
                      self->Waves);
        field = nullptr;
    }
};

// Names each entity, system and timer handler above. A new one must be added here as well, since
// the module learns of its types only through this function.
void RegisterShowcaseTypes(ET::ModuleBuilder& types) {
    types.Add<Unit>();
    types.Add<UnitAwakeSystem>();
    types.Add<UnitUpdateSystem>();
    types.Add<UnitDestroySystem>();
    types.Add<UnitExpired>();
    types.Add<Field>();
    types.Add<FieldAwakeSystem>();
    types.Add<FieldDestroySystem>();
    types.Add<WaveArrives>();
}

// Relays the frame loop to the game root, as the game code's frame hooks do.
class GameRootBehaviour final : public Engine::Behaviour {
public:
    void Update() override { ET::Game::Update(); }
    void FixedUpdate() override { ET::Game::FixUpdate(); }
    // `FrameFinish` comes after the game's own late update, so it closes the frame's work.
    void LateUpdate() override {
        ET::Game::LateUpdate();
        ET::Game::FrameFinish();
    }
};

// A scout that waits on the timer component and reports, as game code awaiting waits does.
ET::ETVoid Scout(int seconds) {
    // Runs up to the first wait and then returns to the caller; the rest continues from the timer
    // component during the frame loop. Both the wait's result and `field` are checked after each
    // wait, because the field may have closed in the meantime.
    for (int second = 1; second <= seconds; ++second) {
        bool elapsed = co_await ET::TimerComponent::Instance->WaitAsync(1000);
        if (!elapsed || !field) co_return;
        ET::Log::Info("{0}s: {1} live entities, {2} units spawned, {3} removed", second,
                      ET::EventSystem::Instance().EntityCount(), field->Spawned, field->Removed);
    }
}

int RunShowcase(const ShowcaseOptions& options) {
    // Static, so the module outlives this call and is built only once.
    static ET::Module showcase("Tessel.Showcase", &RegisterShowcaseTypes);
    ET::ETTask<>::ExceptionHandler.Add([](std::exception_ptr e) { ET::Log::Error(e); });

    auto& events = ET::EventSystem::Instance();
    events.Add(ET::ResidentModules::FromHotFix());
    events.Add(showcase);

    ET::Scene* scene = ET::Game::Scene();
    // Must come before any unit is added, because a unit's awake starts a timer through
    // `TimerComponent::Instance`.
    scene->AddComponent<ET::TimerComponent>();
    auto arena = scene->AddChild<Field>();
    for (int i = 0; i < options.Units; ++i)
        arena->AddChild<Unit>(i % 5, true);
    // The id is kept to stop the waves after the loop.
    int64_t waves =
        ET::TimerComponent::Instance->NewRepeatedTimer(250, WaveTimer, ET::ObjectRef(arena.get()));
    ET::Log::Info("showcase: {0} units on the field, a wave every 250 ms, {1} s of frames at {2} fps",
                  options.Units, options.Seconds, options.Fps);

    Engine::Application app;
    Engine::Application* previous = Engine::Application::SetCurrent(&app);
    GameRootBehaviour root;
    app.Add(root);
    Scout(options.Seconds);

    // For 3 seconds the stop time is 3050 ms from now. The extra 50 ms leave room for the last
    // report of `Scout`, due at about 3000 ms.
    int64_t endAt = Engine::Clock::Current().NowMs() + int64_t(options.Seconds) * 1000 + 50;
    class Stopper final : public Engine::Behaviour {
    public:
        Stopper(Engine::Application& app, int64_t endAt) : app(app), endAt(endAt) {}
        void LateUpdate() override {
            // Tested once a frame, so the run ends with the first frame that reaches the stop
            // time, not at the exact millisecond.
            if (Engine::Clock::Current().NowMs() >= endAt) app.Quit();
        }

    private:
        Engine::Application& app;
        int64_t endAt;
    } stopper(app, endAt);
    app.Add(stopper);
    int64_t frames = app.Run(options.Fps);

    // The waves stop and the statistics are logged before `Close`, while the timer component and
    // the entities still exist.
    ET::TimerComponent::Instance->Remove(waves);
    ET::Log::Info("showcase: {0} frames", frames);
    ET::Log::Info("{0}", events.ToString());
    ET::Game::Close();
    // `app` is a local object, so the current application must not point to it after the return.
    Engine::Application::SetCurrent(previous);
    return 0;
}

}  // namespace Tessel
