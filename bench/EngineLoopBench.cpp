// Benchmarks of the engine's frame loop against a baseline measured in the same run: resuming
// coroutines parked on NextFrame, tied to their behaviour or not, against a plain vector of
// coroutine handles resumed by a loop.

#include <benchmark/benchmark.h>

#include <atomic>
#include <coroutine>
#include <cstdlib>
#include <new>
#include <vector>

#include "BenchSupport.h"
#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/loop/Detached.h"
#include "engine/loop/FrameAwaiters.h"

namespace {

constexpr int Coroutines = 10000;

void SetPerItem(benchmark::State& state, double itemsPerIteration, uint64_t allocationsBefore) {
    double allocated = double(Bench::Allocations() - allocationsBefore);
    state.counters["items"] = itemsPerIteration;
    state.counters["allocs/item"] = allocated / (double(state.iterations()) * itemsPerIteration);
}

Engine::Detached EveryFrame(const bool& stop) {
    while (!stop)
        co_await Engine::NextFrame();
}

Engine::Detached EveryFrameTied(Engine::WaitOwner& owner, const bool& stop) {
    while (!stop)
        co_await Engine::NextFrame(owner);
}

// One frame of an application with 10,000 coroutines parked on NextFrame; each resumes and parks again.
template <bool Tied>
void FrameResumes(benchmark::State& state) {
    Engine::ScopedManualClock clock;
    Engine::ScopedApplication app;
    Engine::Behaviour owner;
    app->Add(owner);
    bool stop = false;
    for (int i = 0; i < Coroutines; ++i) {
        if constexpr (Tied) {
            EveryFrameTied(owner, stop);
        } else {
            EveryFrame(stop);
        }
    }
    app->RunFrame();  // queues settle into their working size
    uint64_t before = Bench::Allocations();
    for (auto _ : state)
        app->RunFrame();
    SetPerItem(state, Coroutines, before);
    stop = true;
    app->RunFrame();
}

void NextFrameResumes(benchmark::State& state) {
    FrameResumes<false>(state);
}
BENCHMARK(NextFrameResumes)->Unit(benchmark::kMicrosecond);

void NextFrameTiedResumes(benchmark::State& state) {
    FrameResumes<true>(state);
}
BENCHMARK(NextFrameTiedResumes)->Unit(benchmark::kMicrosecond);

// The same coroutines parked on a plain vector of handles that a loop resumes.
std::vector<std::coroutine_handle<>>* plainQueue = nullptr;

struct PlainNextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const { plainQueue->push_back(handle); }
    void await_resume() const noexcept {}
};

Engine::Detached EveryPlainFrame(const bool& stop) {
    while (!stop)
        co_await PlainNextFrame{};
}

void NextFrameBaseline(benchmark::State& state) {
    std::vector<std::coroutine_handle<>> parked, resuming;
    parked.reserve(Coroutines);
    resuming.reserve(Coroutines);
    plainQueue = &parked;
    bool stop = false;
    for (int i = 0; i < Coroutines; ++i)
        EveryPlainFrame(stop);
    uint64_t before = Bench::Allocations();
    for (auto _ : state) {
        resuming.swap(parked);
        for (auto handle : resuming)
            handle.resume();
        resuming.clear();
    }
    SetPerItem(state, Coroutines, before);
    stop = true;
    for (auto handle : parked)
        handle.resume();
    plainQueue = nullptr;
}
BENCHMARK(NextFrameBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return Bench::RunWithRatios(
        argc, argv,
        {{"NextFrameResumes", "NextFrameBaseline", "NextFrame resume / plain handle vector", 2},
         {"NextFrameTiedResumes", "NextFrameBaseline", "NextFrame(owner) resume / plain handle vector", 0}});
}
