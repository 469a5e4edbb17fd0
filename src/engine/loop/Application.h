#pragma once
// The frame loop: runs the hooks of the registered behaviours (Start, FixedUpdate, Update,
// LateUpdate, focus, quit) and resumes the coroutines parked on NextFrame() and WaitUntil().
//
// Time is read from Engine::Clock::Current(), once per frame: the frame time reported is the wall
// clock (UTC), fixed steps count monotonic time, so a clock change shifts neither. A ManualClock
// makes the loop fully deterministic: RunFrames advances it, nothing sleeps. Run() is the real loop
// for the host, paced by the steady clock.
//
// Quitting: Quit() delivers OnApplicationQuit; at the end of the frame the settings are saved and
// closed (Settings::Shutdown) and Run returns. Inside Run, SIGINT and SIGTERM quit the same way at
// the end of the frame (QuitSignals).
//
// Ownership: behaviours are not owned (a behaviour removes itself when destroyed). A coroutine parked
// on the loop belongs to it while it waits: coroutines still parked when the Application is destroyed
// are destroyed with it (their frames are freed, their locals destructed, they never resume), as are
// those whose wait's owner goes (WaitOwner; removing a behaviour drops the waits tied to it). Only
// self-owned coroutines may park (SelfOwnedCoroutine.h). A coroutine whose frame is destroyed
// elsewhere while parked takes itself off the queue.
//
// A hook or a resumed coroutine that throws is written to the engine log (Debug::LogException) and
// the frame goes on with the next one; no exception leaves a frame, even one from the log itself.
//
// A hook, predicate or resumed coroutine may destroy the application that runs it: the frame (and
// RunFrames, Run, Quit or SetFocus) then returns at once, touching nothing of it.
//
// Main thread only.

#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/loop/Behaviour.h"

namespace Engine {

class Application;
class NextFrameAwaiter;
class WaitUntilAwaiter;
class ScopedApplication;
namespace Detail {
class FrameWaiter;

// The application made current with SetCurrent (null: the default instance). Read inline by the
// awaitables, which park on it at every co_await.
extern Application* currentApplication;
Application& DefaultApplication();

// Parked waiters in parking order, each with the coroutine to resume; unparked entries have no
// waiter. A parked waiter knows the address of its entry, so unparking it is one store; whatever
// moves the entries (growth, compaction) rewrites those addresses.
struct WaiterQueue {
    struct Entry {
        FrameWaiter* waiter;
        std::coroutine_handle<> handle;
    };
    std::vector<Entry> items;

    // Inline, in FrameAwaiters.h: every co_await of a frame awaitable comes here.
    inline void Push(FrameWaiter& waiter, std::coroutine_handle<> awaiting);
    // Makes room for at least one more entry.
    void Grow();
    // Points every waiter at its entry, after the entries moved.
    void Reslot() noexcept;
    // Throws std::logic_error: an awaiter awaited by a second coroutine while it parks a first one.
    [[noreturn]] static void ThrowAlreadyParked();
};
}  // namespace Detail

class Application {
public:
    static constexpr int64_t DefaultFixedStepMs = 20;
    static constexpr int DefaultMaxFixedStepsPerFrame = 5;

    Application() = default;
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Registers `behaviour` (not owned); it starts at the beginning of the next frame. Returns false,
    // with an error on the engine log, if it is already registered here or with another application.
    bool Add(Behaviour& behaviour);
    // Unregisters `behaviour` and drops the waits tied to it (WaitOwner::DropWaits). Safe during a
    // frame: it gets no further hooks. Unknown ones are ignored.
    void Remove(Behaviour& behaviour);
    [[nodiscard]] size_t BehaviourCount() const noexcept;

    // Runs one frame, in this order:
    //   1. read "now" from the clock; the parked coroutines present now are the ones this frame serves
    //   2. Start of every behaviour not yet started
    //   3. FixedUpdate once per whole fixed step elapsed since the last one (at most
    //      MaxFixedStepsPerFrame; a longer stall drops the backlog). The first frame runs one step;
    //      a clock that went backwards restarts the fixed timeline without a step.
    //   4. Update of every started behaviour
    //   5. resume the coroutines parked on NextFrame() before this frame began
    //   6. test once the predicate of every coroutine parked on WaitUntil() before this frame began,
    //      resuming those that hold
    //   7. LateUpdate of every started behaviour
    // Behaviours added after step 2 start with the next frame (one added by another's Start starts
    // in the same step). Calling RunFrame from inside a frame is refused with an error on the log.
    // At its end, a quit signal taken (QuitSignals) quits the application.
    void RunFrame();
    // Runs `count` frames; before each, advances the current clock by `frameMs` if it is a
    // ManualClock. Stops early once Quit has been called. Returns the number of frames run.
    int RunFrames(int count, int64_t frameMs);
    // The real loop: runs frames at `targetFps` (sleeping until each next frame by the steady clock;
    // 0 or less runs unthrottled) until Quit is called, with SIGINT and SIGTERM turned into a quit at
    // the end of the frame while it runs. Returns the number of frames run (0, with an error on the
    // log, when called from inside a frame).
    int64_t Run(int targetFps = 60);

    // Delivers OnApplicationQuit to every behaviour, once, and makes Run return after this frame. At
    // the end of that frame (at once when called between frames) the settings are saved and closed
    // (Settings::Shutdown).
    void Quit();
    // Quit() with the exit code the host process should end with (the game's own verdict: a game
    // that failed quits with a non-zero code). The first non-zero code asked for is kept.
    void Quit(int exitCode);
    [[nodiscard]] int ExitCode() const noexcept { return exitCode; }
    // Delivers OnApplicationFocus(focus) to every behaviour when the focus changes. Initially focused.
    void SetFocus(bool focus);

    // Whether frames run while the application has no focus (true at first). With false, a phone's
    // player pauses in the background: while unfocused, RunFrame runs no hook and resumes nothing; it
    // only takes a quit signal. Focus and quit are still delivered.
    bool runInBackground = true;

    [[nodiscard]] bool IsQuitting() const noexcept { return quitting; }
    [[nodiscard]] bool HasFocus() const noexcept { return focused; }
    // Frames begun so far: inside the hooks of the first frame this is 1.
    [[nodiscard]] int64_t FrameCount() const noexcept { return frameCount; }
    // The clock time read at the start of the current (or last) frame.
    [[nodiscard]] int64_t FrameTimeMs() const noexcept { return frameTimeMs; }

    // Sets the fixed step; false (and unchanged) unless `stepMs` > 0.
    bool SetFixedStepMs(int64_t stepMs);
    [[nodiscard]] int64_t FixedStepMs() const noexcept { return fixedStepMs; }
    // Sets the catch-up cap; false (and unchanged) unless `steps` >= 1.
    bool SetMaxFixedStepsPerFrame(int steps);
    [[nodiscard]] int MaxFixedStepsPerFrame() const noexcept { return maxFixedSteps; }

    // Coroutines parked on NextFrame() or WaitUntil().
    [[nodiscard]] size_t PendingWaiterCount() const noexcept;

    // The application the awaitables park on. A default instance exists for the whole process.
    static Application& Current() {
        return Detail::currentApplication ? *Detail::currentApplication : Detail::DefaultApplication();
    }
    // Makes `application` current (null restores the default instance) and returns the previous one.
    // An application that is destroyed while current is replaced by the default instance.
    static Application* SetCurrent(Application* application);

private:
    friend class NextFrameAwaiter;
    friend class WaitUntilAwaiter;

    struct Entry {
        Behaviour* behaviour;
        bool started;
    };

    // Marks a call on the stack that runs outside code (a hook, a predicate, a resumption) as long as
    // it is on the stack: an application destroyed meanwhile marks every such call gone, and each of
    // them returns without touching the application again.
    class Alive {
    public:
        explicit Alive(Application& application) noexcept
            : application(application), outer(application.alive) {
            application.alive = this;
        }
        ~Alive() {
            if (!gone) application.alive = outer;
        }
        Alive(const Alive&) = delete;
        Alive& operator=(const Alive&) = delete;

        bool gone = false;

    private:
        friend class Application;
        Application& application;
        Alive* outer;
    };

    void BeginFrame();
    // Each returns false when the application was destroyed by what it ran.
    [[nodiscard]] bool StartBehaviours();
    [[nodiscard]] bool RunFixedSteps();
    [[nodiscard]] bool ResumeNextFrameWaiters() noexcept;
    [[nodiscard]] bool TestWaitUntilWaiters();
    template <class Hook>
    [[nodiscard]] bool ForEach(bool startedOnly, Hook&& hook);
    void CompactBehaviours();
    void FinishQuit();

    // Inline, in FrameAwaiters.h: every co_await NextFrame() comes here.
    inline void Park(NextFrameAwaiter& waiter, std::coroutine_handle<> awaiting);
    void Park(WaitUntilAwaiter& waiter, std::coroutine_handle<> awaiting);
    static void DestroyParked(Detail::WaiterQueue& waiters) noexcept;
    static void Compact(Detail::WaiterQueue& waiters) noexcept;

    // Registrations; removed ones are nulled and compacted when no pass is walking the list.
    std::vector<Entry> behaviours;
    int walking = 0;
    bool removedWhileWalking = false;

    // Parked coroutines in parking order. NextFrame waits park on `nextFrameParked`; a frame takes
    // that whole queue as its batch (`nextFrameDue`, swapped in at the start of the frame, empty
    // between frames) and serves every entry of it, so waits parked meanwhile wait for the next
    // frame and the batch's storage never moves while it is served. The first `waitUntilDue`
    // WaitUntil entries were parked before the current frame began; that queue keeps those whose
    // predicate does not hold yet and is compacted after its pass.
    Detail::WaiterQueue nextFrameParked;
    Detail::WaiterQueue nextFrameDue;
    Detail::WaiterQueue waitUntilWaiters;
    size_t waitUntilDue = 0;

    // The innermost call running outside code (see Alive).
    Alive* alive = nullptr;

    // Frame state.
    bool inFrame = false;
    bool quitting = false;
    int exitCode = 0;
    bool quitFinished = false;
    bool focused = true;
    int64_t frameCount = 0;
    int64_t frameTimeMs = 0;
    int64_t frameMonotonicMs = 0;

    // Fixed-step timeline, in monotonic time.
    int64_t fixedStepMs = DefaultFixedStepMs;
    int maxFixedSteps = DefaultMaxFixedStepsPerFrame;
    bool fixedTimelineStarted = false;
    int64_t lastFixedStepMs = 0;
};

// Owns an Application and makes it current for the lifetime of the scope. When it ends, the
// application it replaced comes back if this one is still current; scopes may end in any order (a
// scope resting on one that ended rests on what that one replaced, and on the default application
// when what it replaced is destroyed). What tests use to get a loop of their own.
class ScopedApplication {
public:
    ScopedApplication();
    ~ScopedApplication();
    ScopedApplication(const ScopedApplication&) = delete;
    ScopedApplication& operator=(const ScopedApplication&) = delete;

    Application& operator*() noexcept { return application; }
    Application* operator->() noexcept { return &application; }

private:
    friend class Application;
    Application application;
    // What to make current again; null: the default application.
    Application* previous;
};

}  // namespace Engine
