#include "engine/loop/Application.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "engine/log/Debug.h"
#include "engine/loop/Clock.h"
#include "engine/loop/FrameAwaiters.h"
#include "engine/loop/QuitSignals.h"
#include "engine/settings/Settings.h"
#include "engine/trace/TraceSpan.h"

namespace Engine {

namespace Detail {

Application* currentApplication = nullptr;

Application& DefaultApplication() {
    static Application application;
    return application;
}

}  // namespace Detail

using Detail::currentApplication;

namespace {

// The live scoped applications, oldest first.
std::vector<ScopedApplication*>& Scopes() {
    static std::vector<ScopedApplication*> scopes;
    return scopes;
}

// Runs a hook or a resumption; an exception ends only that call, and nothing escapes, not even a
// failure of the log that reports it.
template <class F>
void Guarded(const char* where, F&& call) noexcept {
    try {
        call();
    } catch (...) {
        Debug::LogCurrentException(where);
    }
}

}  // namespace

namespace Detail {

void WaiterQueue::Grow() {
    items.reserve(std::max<size_t>(64, items.capacity() * 2));
    Reslot();
}

void WaiterQueue::ThrowAlreadyParked() {
    throw std::logic_error("the frame awaiter is already parked");
}

void WaiterQueue::Reslot() noexcept {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].waiter) items[i].waiter->slot = &items[i];
    }
}

}  // namespace Detail

// Drops the emptied entries, pointing each kept waiter at its new one.
void Application::Compact(Detail::WaiterQueue& waiters) noexcept {
    size_t kept = 0;
    for (const auto& entry : waiters.items) {
        if (entry.waiter) waiters.items[kept++] = entry;
    }
    waiters.items.resize(kept);
    waiters.Reslot();
}

// Destroys every coroutine still parked; a frame that unparks others while it is destroyed is fine.
void Application::DestroyParked(Detail::WaiterQueue& waiters) noexcept {
    while (!waiters.items.empty()) {
        const auto entry = waiters.items.back();
        waiters.items.pop_back();
        if (!entry.waiter) continue;
        entry.waiter->Release();
        entry.handle.destroy();
    }
}

Application::~Application() {
    for (Alive* call = alive; call; call = call->outer)
        call->gone = true;
    if (currentApplication == this) currentApplication = nullptr;
    for (ScopedApplication* scope : Scopes()) {
        if (scope->previous == this) scope->previous = nullptr;
    }
    for (auto& entry : behaviours) {
        if (entry.behaviour) entry.behaviour->application = nullptr;
    }
    behaviours.clear();
    DestroyParked(nextFrameDue);
    DestroyParked(nextFrameParked);
    DestroyParked(waitUntilWaiters);
}

bool Application::Add(Behaviour& behaviour) {
    if (behaviour.application) {
        Debug::LogError(behaviour.application == this
                            ? "Application::Add: the behaviour is already registered"
                            : "Application::Add: the behaviour is registered with another application");
        return false;
    }
    behaviour.application = this;
    behaviours.push_back({&behaviour, false});
    return true;
}

void Application::Remove(Behaviour& behaviour) {
    if (behaviour.application != this) return;
    behaviour.application = nullptr;
    Alive scope(*this);
    behaviour.DropWaits();  // destroys coroutines, whose locals may destroy this application
    if (scope.gone) return;
    for (auto& entry : behaviours) {
        if (entry.behaviour == &behaviour) entry.behaviour = nullptr;
    }
    if (walking > 0) {
        removedWhileWalking = true;
    } else {
        CompactBehaviours();
    }
}

size_t Application::BehaviourCount() const noexcept {
    return static_cast<size_t>(
        std::count_if(behaviours.begin(), behaviours.end(), [](const Entry& e) { return e.behaviour; }));
}

void Application::RunFrame() {
    if (inFrame) {
        Debug::LogError("Application::RunFrame called from inside a frame; ignored");
        return;
    }
    Alive scope(*this);
    if (!runInBackground && !focused) {
        // A paused application does not catch up on the fixed steps it missed.
        fixedTimelineStarted = false;
        if (QuitSignals::TakeRequest()) Quit();
        if (!scope.gone && quitting) FinishQuit();
        return;
    }
    {
        // Clears inFrame however the frame ends, unless the frame destroyed the application.
        struct FrameFlag {
            Application& application;
            const Alive& scope;
            ~FrameFlag() {
                if (!scope.gone) application.inFrame = false;
            }
        } frame{*this, scope};
        inFrame = true;
        TraceSpan traced("frame", "Frame");
        BeginFrame();
        traced.Arg("frame", frameCount);
        const bool whole = StartBehaviours() && RunFixedSteps() &&
                           ForEach(true, [](Behaviour& b) { b.Update(); }) && ResumeNextFrameWaiters() &&
                           TestWaitUntilWaiters() && ForEach(true, [](Behaviour& b) { b.LateUpdate(); });
        if (!whole) return;
    }
    if (QuitSignals::TakeRequest()) Quit();
    if (!scope.gone && quitting) FinishQuit();
}

int Application::RunFrames(int count, int64_t frameMs) {
    if (frameMs < 0) {
        Debug::LogError(fmt::format("Application::RunFrames: negative frame time {} ms", frameMs));
        return 0;
    }
    Alive scope(*this);
    int frames = 0;
    for (; frames < count && !quitting; ++frames) {
        if (auto* manual = dynamic_cast<ManualClock*>(&Clock::Current())) manual->Advance(frameMs);
        RunFrame();
        if (scope.gone) return frames + 1;
    }
    return frames;
}

int64_t Application::Run(int targetFps) {
    if (inFrame) {
        Debug::LogError("Application::Run called from inside a frame; ignored");
        return 0;
    }
    using SteadyClock = std::chrono::steady_clock;
    const SteadyClock::duration period =
        targetFps > 0 ? std::chrono::duration_cast<SteadyClock::duration>(std::chrono::seconds(1)) / targetFps
                      : SteadyClock::duration::zero();
    QuitSignals signals;
    Alive scope(*this);
    auto nextFrame = SteadyClock::now();
    int64_t frames = 0;
    while (!quitting) {
        RunFrame();
        ++frames;
        if (scope.gone) break;
        if (quitting || period == SteadyClock::duration::zero()) continue;
        nextFrame += period;
        const auto now = SteadyClock::now();
        // After a stall longer than a frame, pace from now instead of rushing to catch up.
        if (nextFrame < now) {
            nextFrame = now;
        } else {
            std::this_thread::sleep_until(nextFrame);
        }
    }
    return frames;
}

void Application::Quit() {
    if (quitting) return;
    quitting = true;
    if (!ForEach(false, [](Behaviour& b) { b.OnApplicationQuit(); })) return;
    if (!inFrame) FinishQuit();
}

void Application::Quit(int code) {
    if (exitCode == 0) exitCode = code;
    Quit();
}

// The end of a quit, once the quitting frame is over: the settings are saved and closed here rather
// than by static destructors at exit, whose order nobody controls.
void Application::FinishQuit() {
    if (quitFinished) return;
    quitFinished = true;
    Guarded("Settings::Shutdown", [] { Settings::Shutdown(); });
}

void Application::SetFocus(bool focus) {
    if (focused == focus) return;
    focused = focus;
    static_cast<void>(ForEach(false, [focus](Behaviour& b) { b.OnApplicationFocus(focus); }));
}

bool Application::SetFixedStepMs(int64_t stepMs) {
    if (stepMs <= 0) {
        Debug::LogError(
            fmt::format("Application::SetFixedStepMs: the step must be positive, got {}", stepMs));
        return false;
    }
    fixedStepMs = stepMs;
    return true;
}

bool Application::SetMaxFixedStepsPerFrame(int steps) {
    if (steps < 1) {
        Debug::LogError(
            fmt::format("Application::SetMaxFixedStepsPerFrame: needs at least 1, got {}", steps));
        return false;
    }
    maxFixedSteps = steps;
    return true;
}

size_t Application::PendingWaiterCount() const noexcept {
    auto parked = [](const auto& waiters) {
        return std::count_if(waiters.items.begin(), waiters.items.end(),
                             [](const auto& entry) { return entry.waiter != nullptr; });
    };
    return static_cast<size_t>(parked(nextFrameDue) + parked(nextFrameParked) + parked(waitUntilWaiters));
}

Application* Application::SetCurrent(Application* application) {
    Application* previous = &Current();
    currentApplication = application;
    return previous;
}

void Application::BeginFrame() {
    frameTimeMs = Clock::Current().NowMs();
    frameMonotonicMs = Clock::Current().MonotonicMs();
    ++frameCount;
    // The batch is empty here, served by the previous frame; should a frame have failed before
    // serving it, its waits swap back to the parked queue and wait one frame more, none lost.
    nextFrameDue.items.swap(nextFrameParked.items);
    waitUntilDue = waitUntilWaiters.items.size();
}

bool Application::StartBehaviours() {
    Alive scope(*this);
    ++walking;
    // Walks the live size: a behaviour added by another's Start starts in this same pass.
    for (size_t i = 0; i < behaviours.size(); ++i) {
        if (!behaviours[i].behaviour || behaviours[i].started) continue;
        behaviours[i].started = true;
        Behaviour* behaviour = behaviours[i].behaviour;
        Guarded("Behaviour::Start", [behaviour] { behaviour->Start(); });
        if (scope.gone) return false;
    }
    if (--walking == 0 && removedWhileWalking) CompactBehaviours();
    return true;
}

bool Application::RunFixedSteps() {
    // A clock whose monotonic time is only its wall clock may still go back: the timeline restarts.
    if (!fixedTimelineStarted || frameMonotonicMs < lastFixedStepMs) {
        const bool firstFrame = !fixedTimelineStarted;
        fixedTimelineStarted = true;
        lastFixedStepMs = frameMonotonicMs;
        return !firstFrame || ForEach(true, [](Behaviour& b) { b.FixedUpdate(); });
    }
    const int64_t elapsedSteps = (frameMonotonicMs - lastFixedStepMs) / fixedStepMs;
    const int64_t steps = std::min<int64_t>(elapsedSteps, maxFixedSteps);
    for (int64_t step = 0; step < steps; ++step) {
        if (!ForEach(true, [](Behaviour& b) { b.FixedUpdate(); })) return false;
    }
    // Steps beyond the cap are dropped, keeping the timeline's phase.
    lastFixedStepMs += elapsedSteps * fixedStepMs;
    return true;
}

bool Application::ResumeNextFrameWaiters() noexcept {
    Alive scope(*this);
    // Waits parked while the batch runs go to the other queue, so its storage stays put and it is
    // walked by pointer; a waiter unparked meanwhile has nulled its entry. A served entry is nulled
    // too: the application destroyed by a resumed coroutine destroys only the waits not yet served.
    auto& batch = nextFrameDue.items;
    for (auto *entry = batch.data(), *end = entry + batch.size(); entry != end; ++entry) {
        if (!entry->waiter) continue;
        std::exchange(entry->waiter, nullptr)->Release();
        const auto handle = entry->handle;
        Guarded("A coroutine resumed by NextFrame", [handle] { handle.resume(); });
        if (scope.gone) return false;
    }
    batch.clear();
    return true;
}

bool Application::TestWaitUntilWaiters() {
    Alive scope(*this);
    for (size_t i = 0; i < waitUntilDue; ++i) {
        auto* waiter = static_cast<WaitUntilAwaiter*>(waitUntilWaiters.items[i].waiter);
        if (!waiter) continue;
        // The predicate may end its own wait (remove its owner, destroy its coroutine), which destroys
        // the awaiter: it runs from here, and what it throws is kept here, until that is known.
        auto predicate = std::move(waiter->predicate);
        bool holds = false;
        std::exception_ptr error;
        try {
            holds = predicate();
        } catch (...) {
            error = std::current_exception();
            holds = true;
        }
        if (scope.gone) return false;
        if (waitUntilWaiters.items[i].waiter != waiter) continue;
        waiter->predicate = std::move(predicate);
        if (!holds) continue;
        waiter->error = std::move(error);
        auto handle = waiter->Detach();
        Guarded("A coroutine resumed by WaitUntil", [handle] { handle.resume(); });
        if (scope.gone) return false;
    }
    Compact(waitUntilWaiters);
    return true;
}

template <class Hook>
bool Application::ForEach(bool startedOnly, Hook&& hook) {
    Alive scope(*this);
    ++walking;
    // Behaviours added during the pass are not started yet; a non-started pass walks the old size.
    const size_t count = behaviours.size();
    for (size_t i = 0; i < count; ++i) {
        Behaviour* behaviour = behaviours[i].behaviour;
        if (!behaviour || (startedOnly && !behaviours[i].started)) continue;
        Guarded("A behaviour hook", [&hook, behaviour] { hook(*behaviour); });
        if (scope.gone) return false;
    }
    if (--walking == 0 && removedWhileWalking) CompactBehaviours();
    return true;
}

void Application::CompactBehaviours() {
    std::erase_if(behaviours, [](const Entry& e) { return e.behaviour == nullptr; });
    removedWhileWalking = false;
}

void Application::Park(WaitUntilAwaiter& waiter, std::coroutine_handle<> awaiting) {
    waitUntilWaiters.Push(waiter, awaiting);
}

ScopedApplication::ScopedApplication() : previous(Application::SetCurrent(&application)) {
    Scopes().push_back(this);
}

ScopedApplication::~ScopedApplication() {
    auto& scopes = Scopes();
    std::erase(scopes, this);
    for (ScopedApplication* scope : scopes) {
        if (scope->previous == &application) scope->previous = previous;
    }
    if (&Application::Current() == &application) Application::SetCurrent(previous);
}

}  // namespace Engine
