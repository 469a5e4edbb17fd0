// Benchmarks of the entity runtime's hot paths, each against a baseline measured in the same run:
// the update pass, entity churn, timers and timer waits.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <vector>

#include "BenchSupport.h"
#include "codemodules/ResidentModules.h"
#include "engine/loop/Clock.h"
#include "runtime/core/Log.h"
#include "runtime/entity/Entity.h"
#include "runtime/event/EventSystem.h"
#include "runtime/game/Game.h"
#include "runtime/services/TimeInfo.h"
#include "runtime/task/ETVoid.h"
#include "runtime/timer/TimerComponent.h"

// --- The classes under test ---

namespace Bench {

class Mover final : public ET::Entity, public ET::IAwake<>, public ET::IUpdate {
public:
    int64_t Ticks = 0;
};

class MoverUpdateSystem final : public ET::UpdateSystem<Mover> {
public:
    void Update(Mover* self) override { ++self->Ticks; }
};

class Churner final : public ET::Entity, public ET::IAwake<> {};
class ChurnPart final : public ET::Entity, public ET::IAwake<> {};

inline int64_t fired = 0;

class CountingTimer final : public ET::ATimer<ET::Object> {
public:
    static ET::AttributeList Attributes() {
        return ET::DeclareAttributes<CountingTimer>(ET::TimerAttribute(1));
    }
    void Run(ET::Object*) override { ++fired; }
};

// A fresh runtime on a manual clock with the resident types and the benchmark's classes.
class Runtime {
public:
    // Each run starts where the last one stopped: the id generator lives for the process and must
    // never see its clock go back.
    Runtime() : clock(resume) {
        quiet = ET::Log::InitLog(std::make_shared<ET::SilentLog>());
        ET::Game::Close();
        std::vector<const ET::Type*> types = ET::ResidentModules::FromHotFix().GetTypes();
        types.push_back(&ET::TypeOf<MoverUpdateSystem>());
        types.push_back(&ET::TypeOf<CountingTimer>());
        ET::EventSystem::Instance().Add(types);
        ET::TimeInfo::Instance().Update();
        scene = ET::Game::Scene();
    }
    ~Runtime() {
        ET::Game::Close();
        ET::Log::InitLog(quiet);
        resume = clock->NowMs() + 1000;
    }

    // Moves the clock and runs one frame of the game root.
    void Frame(int64_t ms) {
        clock->Advance(ms);
        ET::Game::Update();
    }

    Engine::ScopedManualClock clock;
    ET::Scene* scene;

private:
    std::shared_ptr<ET::ILog> quiet;
    static inline int64_t resume = 1772323200000;
};

constexpr int64_t UpdateEntities = 100000;
constexpr int64_t TimerCount = 100000;

void SetPerItem(benchmark::State& state, double itemsPerIteration, uint64_t allocationsBefore) {
    double allocated = double(Allocations() - allocationsBefore);
    state.counters["items"] = itemsPerIteration;
    state.counters["allocs/item"] = allocated / (double(state.iterations()) * itemsPerIteration);
}

// One update pass over 100,000 entities with one update system each.
void UpdatePass(benchmark::State& state) {
    Runtime runtime;
    for (int64_t i = 0; i < UpdateEntities; ++i)
        runtime.scene->AddChild<Mover>();
    ET::EventSystem::Instance().Update();  // queues settle into their working size
    uint64_t before = Allocations();
    for (auto _ : state)
        ET::EventSystem::Instance().Update();
    SetPerItem(state, UpdateEntities, before);
}
BENCHMARK(UpdatePass)->Unit(benchmark::kMillisecond);

// The same system called through a plain vector of entity pointers.
void UpdatePassBaseline(benchmark::State& state) {
    Runtime runtime;
    std::vector<ET::Entity*> entities;
    std::vector<ET::Ref<Mover>> keep;
    for (int64_t i = 0; i < UpdateEntities; ++i) {
        keep.push_back(runtime.scene->AddChild<Mover>());
        entities.push_back(keep.back().get());
    }
    MoverUpdateSystem system;
    ET::IUpdateSystem* run = &system;
    uint64_t before = Allocations();
    for (auto _ : state) {
        for (ET::Entity* entity : entities)
            run->Run(entity);
        benchmark::ClobberMemory();
    }
    SetPerItem(state, UpdateEntities, before);
}
BENCHMARK(UpdatePassBaseline)->Unit(benchmark::kMillisecond);

// A pooled entity with one pooled component, added and disposed.
void EntityChurn(benchmark::State& state) {
    Runtime runtime;
    for (int i = 0; i < 1000; ++i) {  // warm the pools
        auto e = runtime.scene->AddChild<Churner>(true);
        e->AddComponent<ChurnPart>(true);
        e->Dispose();
    }
    uint64_t before = Allocations();
    int64_t cycle = 0;
    for (auto _ : state) {
        auto e = runtime.scene->AddChild<Churner>(true);
        e->AddComponent<ChurnPart>(true);
        e->Dispose();
        // A frame of 1024 cycles every 16 ms, as a game would move its frame clock.
        if ((++cycle & 1023) == 0) runtime.Frame(16);
    }
    SetPerItem(state, 1, before);
}
BENCHMARK(EntityChurn);

void EntityChurnBaseline(benchmark::State& state) {
    uint64_t before = Allocations();
    for (auto _ : state) {
        auto* e = new Churner();
        benchmark::DoNotOptimize(e);
        delete e;
    }
    SetPerItem(state, 1, before);
}
BENCHMARK(EntityChurnBaseline);

std::vector<int64_t> RandomDueTimes() {
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int64_t> due(1, TimerCount);
    std::vector<int64_t> times(TimerCount);
    for (auto& t : times)
        t = due(random);
    return times;
}

// Rounds of 100,000 timer actions: `add(i)` adds the i-th, over two frames a second apart (the id
// generator allows 65,535 entity ids per second without borrowing from the next one); then one frame
// long enough for every due time, and their removal, as a game would (once timers stay children until
// removed).
template <class Add>
void TimerRounds(benchmark::State& state, Runtime& runtime, ET::TimerComponent& timers, Add add) {
    auto round = [&] {
        for (int64_t i = 0; i < TimerCount; ++i) {
            if (i == TimerCount / 2) runtime.Frame(1000);
            add(i);
        }
        runtime.Frame(3000 + TimerCount);
        for (size_t i = timers.Children().size(); i > 0; --i)
            timers.Children().at(i - 1).second->Dispose();
    };
    round();
    uint64_t before = Allocations();
    for (auto _ : state)
        round();
    SetPerItem(state, TimerCount, before);
}

// 100,000 once timers at random due times, created and fired through the update pass.
void Timers(benchmark::State& state) {
    Runtime runtime;
    auto timers = runtime.scene->AddComponent<ET::TimerComponent>();
    const std::vector<int64_t> offsets = RandomDueTimes();
    int64_t dueFrom = 0;
    TimerRounds(state, runtime, *timers, [&](int64_t i) {
        if (i == 0) dueFrom = runtime.clock->NowMs() + 3000;
        timers->NewOnceTimer(dueFrom + offsets[size_t(i)], 1);
    });
}
BENCHMARK(Timers)->Unit(benchmark::kMillisecond);

// The entity work alone of the same 100,000 once timers: their timer actions added to the component
// from the pool over the same two frames and disposed, with nothing scheduled or run. It is the part
// of the once-timer row that the entity tree and the event system set.
void TimerActions(benchmark::State& state) {
    Runtime runtime;
    auto timers = runtime.scene->AddComponent<ET::TimerComponent>();
    TimerRounds(state, runtime, *timers, [&](int64_t i) {
        timers->AddChild<ET::TimerAction, ET::TimerClass, int64_t, int32_t, ET::ObjectRef>(
            ET::TimerClass::OnceTimer, i, 1, nullptr, true);
    });
}
BENCHMARK(TimerActions)->Unit(benchmark::kMillisecond);

void TimersBaseline(benchmark::State& state) {
    const std::vector<int64_t> offsets = RandomDueTimes();
    int64_t now = 0;
    uint64_t before = Allocations();
    for (auto _ : state) {
        std::multimap<int64_t, int64_t> due;
        int64_t id = 0;
        for (int64_t offset : offsets)
            due.emplace(now + offset, ++id);
        while (!due.empty()) {
            benchmark::DoNotOptimize(due.begin()->second);
            due.erase(due.begin());
        }
        now += TimerCount + 1;
    }
    SetPerItem(state, TimerCount, before);
}
BENCHMARK(TimersBaseline)->Unit(benchmark::kMillisecond);

// Warms up with 1000 steps, then measures one step per iteration.
template <class Step>
void MeasureSteps(benchmark::State& state, Step step) {
    for (int i = 0; i < 1000; ++i)
        step();
    uint64_t before = Allocations();
    for (auto _ : state)
        step();
    SetPerItem(state, 1, before);
}

ET::ETVoid WaitForever(ET::TimerComponent* timers, const bool& stop, int64_t& completed) {
    while (!stop) {
        co_await timers->WaitAsync(1);
        ++completed;
    }
}

// `co_await WaitAsync(1)` completed by the update pass, one wait per iteration.
void Waits(benchmark::State& state) {
    Runtime runtime;
    auto timers = runtime.scene->AddComponent<ET::TimerComponent>();
    bool stop = false;
    int64_t completed = 0;
    WaitForever(timers.get(), stop, completed);
    MeasureSteps(state, [&] { runtime.Frame(1); });
    stop = true;
    runtime.Frame(1);
}
BENCHMARK(Waits);

// The callback form of the same timer: a once timer, fired by the update pass, then removed.
void WaitsBaseline(benchmark::State& state) {
    Runtime runtime;
    auto timers = runtime.scene->AddComponent<ET::TimerComponent>();
    MeasureSteps(state, [&] {
        int64_t id = timers->NewOnceTimer(runtime.clock->NowMs() + 1, 1);
        runtime.Frame(1);
        timers->Remove(id);
    });
}
BENCHMARK(WaitsBaseline);

}  // namespace Bench

int main(int argc, char** argv) {
    return Bench::RunWithRatios(
        argc, argv,
        {
            {"UpdatePass", "UpdatePassBaseline", "update pass / vector walk", 1.5},
            {"EntityChurn", "EntityChurnBaseline", "entity churn / new+delete", 4},
            {"Timers", "TimersBaseline", "once timers / std::multimap", 2},
            {"TimerActions", "TimersBaseline", "their timer actions alone / std::multimap", 0},
            {"Waits", "WaitsBaseline", "co_await WaitAsync / callback timer", 1.2},
        });
}
