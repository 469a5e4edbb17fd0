// The frame loop on a manual clock: phase order, fixed steps, the awaitables, registration changes
// during a frame, focus and quit, and what happens to coroutines still parked at teardown.

#include <gtest/gtest.h>

#include <algorithm>
#include <coroutine>
#include <csignal>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/loop/Detached.h"
#include "engine/loop/FrameAwaiters.h"
#include "engine/loop/WhenAll.h"

namespace {

using Engine::Application;
using Engine::LogChannel;
using Log = std::vector<std::string>;

// A fire-and-forget coroutine of the test's own, to show the awaitables need no engine task type.
struct Spawned {
    // Neither end of the coroutine suspends: the body runs inside the call up to its first real
    // wait, and the frame frees itself when the body ends. The returned object holds no handle, so
    // a caller can simply drop it.
    struct promise_type {
        Spawned get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // An exception that gets this far is reported as a test failure, so coroutines that expect
        // one have to catch it themselves.
        void unhandled_exception() noexcept { ADD_FAILURE() << "an exception escaped a test coroutine"; }
    };
};

// A coroutine whose frame the returned object owns: destroying it destroys a suspended coroutine.
// An exception that escapes it goes to whoever resumed it.
class Owned {
public:
    // Here final_suspend does suspend, so the finished frame stays allocated until the destructor
    // of the returned object destroys it. With suspend_never the frame would free itself and that
    // destructor would act on a dead handle.
    struct promise_type {
        Owned get_return_object() noexcept {
            return Owned(std::coroutine_handle<promise_type>::from_promise(*this));
        }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // The rethrow leaves through the resume call, or through the initial call if the coroutine
        // has not suspended yet.
        void unhandled_exception() { throw; }
    };
    explicit Owned(std::coroutine_handle<promise_type> handle) : handle(handle) {}
    // Emptying the source leaves a single object with the handle, so a moved-from object destroys
    // nothing and the frame is destroyed once.
    Owned(Owned&& other) noexcept : handle(std::exchange(other.handle, {})) {}
    ~Owned() {
        if (handle) handle.destroy();
    }

private:
    std::coroutine_handle<promise_type> handle;
};

// An awaitable completed by hand, standing for any foreign awaitable type.
class Gate {
public:
    struct Awaiter {
        Gate* gate;
        // A gate opened before the wait lets the coroutine go straight on; await_resume still runs
        // then, so an earlier failure is thrown all the same.
        bool await_ready() const noexcept { return gate->open; }
        // There is one slot for a handle, so a gate serves one waiting coroutine at a time.
        void await_suspend(std::coroutine_handle<> handle) noexcept { gate->waiting = handle; }
        void await_resume() const {
            if (gate->error) std::rethrow_exception(gate->error);
        }
    };
    Awaiter Wait() { return {this}; }
    void Open() {
        // Set before the resumption, so a coroutine that waits on this gate again while it is
        // being resumed finds it open instead of parking.
        open = true;
        // The exchange clears the slot before the coroutine runs. A second Open, or one made from
        // inside the resumed coroutine, then finds no handle and cannot resume the same suspension
        // twice.
        if (waiting) std::exchange(waiting, {}).resume();
    }
    void Fail(const std::string& message) {
        // The error has to be stored before Open, because Open resumes the coroutine at once and
        // await_resume reads the error there.
        error = std::make_exception_ptr(std::runtime_error(message));
        Open();
    }

private:
    bool open = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiting;
};

// Counts its destruction: a coroutine local that shows the frame was freed.
struct Sentinel {
    // A reference to a counter outside the coroutine, which must outlive the frame because the
    // destructor writes to it.
    int& destroyed;
    ~Sentinel() { ++destroyed; }
};

// Appends "name.hook" to a log that several recorders and coroutines share, so one vector shows
// the order across all of them and a single comparison checks it.
class Recorder : public Engine::Behaviour {
public:
    Recorder(std::string name, Log& log) : name(std::move(name)), log(log) {}

    void Start() override { log.push_back(name + ".start"); }
    void FixedUpdate() override { log.push_back(name + ".fixed"); }
    void Update() override {
        log.push_back(name + ".update");
        // Runs after the hook has been logged, so whatever the callback adds to the log comes
        // behind this behaviour's own ".update" entry.
        if (onUpdate) onUpdate();
    }
    void LateUpdate() override { log.push_back(name + ".late"); }
    void OnApplicationFocus(bool focus) override { log.push_back(name + (focus ? ".focus" : ".blur")); }
    void OnApplicationQuit() override { log.push_back(name + ".quit"); }

    std::function<void()> onUpdate;

private:
    std::string name;
    Log& log;
};

// Counts fixed steps; the tests either set the count back to zero before each frame or read the
// running total.
class FixedCounter : public Engine::Behaviour {
public:
    void FixedUpdate() override { ++steps; }
    int steps = 0;
};

// The text is taken by value so that it lives in the coroutine frame across the suspension. The
// log is a reference and must outlive the wait.
Spawned LogAfterNextFrame(Log& log, std::string text) {
    co_await Engine::NextFrame();
    log.push_back(std::move(text));
}

Spawned LogAfterWaitUntil(Log& log, std::function<bool()> predicate, std::string text) {
    co_await Engine::WaitUntil(std::move(predicate));
    log.push_back(std::move(text));
}

Spawned CountPredicateTests(int& calls, int64_t& resumedAt, Application& app) {
    // The count goes up on every test of the predicate, so it records how often the loop asks as
    // well as when the wait ends: the fourth test is the first to hold.
    co_await Engine::WaitUntil([&calls] { return ++calls >= 4; });
    resumedAt = app.FrameCount();
}

Spawned CatchPredicateFailure(Application& app, std::string& caught) {
    try {
        // False at the co_await (frame 0) and in frame 1, so the coroutine is parked when the
        // predicate throws in frame 2. The surrounding try catches the error only if it is raised
        // again at the co_await.
        co_await Engine::WaitUntil([&app]() -> bool {
            if (app.FrameCount() == 2) throw std::runtime_error("predicate failed");
            return false;
        });
    } catch (const std::runtime_error& e) {
        caught = e.what();
    }
}

Spawned AwaitGates(Gate* gates, std::string& outcome) {
    // Each awaiter points back at its gate, so the array of gates must stay alive until the
    // coroutine ends.
    std::vector<Gate::Awaiter> items{gates[0].Wait(), gates[1].Wait(), gates[2].Wait()};
    try {
        co_await Engine::WhenAll(std::move(items));
        outcome = "completed";
    } catch (const std::runtime_error& e) {
        outcome = e.what();
    }
}

// completedAt keeps the caller's initial value until every item is done, which lets the caller
// tell "never completed" from "completed before the first frame".
Spawned RecordWhenAll(std::vector<Engine::WaitUntilAwaiter> items, Application& app, int64_t& completedAt) {
    co_await Engine::WhenAll(std::move(items));
    completedAt = app.FrameCount();
}

// Lets its exception escape on purpose, and therefore uses the engine's Detached: the same throw
// from a Spawned coroutine would be recorded as a test failure.
Engine::Detached ResumeThenThrow(Log& log) {
    co_await Engine::NextFrame();
    log.push_back("resumed");
    throw std::runtime_error("coroutine exploded");
}

Spawned RecordNextFrames(Application& app, std::vector<int64_t>& frames, int count) {
    for (int i = 0; i < count; ++i) {
        // Each round parks anew from inside the previous resumption, so the recorded frame numbers
        // rise by one per round only if the loop does not serve the new wait in the same pass.
        co_await Engine::NextFrame();
        frames.push_back(app.FrameCount());
    }
}

class ApplicationTest : public testing::Test {
protected:
    // Declared before the application so that the manual clock is in place when the application is
    // constructed and still there when it is destroyed; members are built in this order and
    // destroyed in reverse.
    Engine::ScopedManualClock clock{1000};
    Engine::ScopedApplication app;
    Log log;
};

// Both coroutines are parked before the first frame. The WaitUntil predicate is false at frame
// count 0 and holds in the resume phase of frame 1, so the count has already gone up when the
// waits are served, after all Updates and before any LateUpdate.
TEST_F(ApplicationTest, FrameRunsStartFixedUpdateResumesAndLateInOrder) {
    Recorder a("a", log), b("b", log);
    app->Add(a);
    app->Add(b);
    LogAfterNextFrame(log, "next-frame");
    LogAfterWaitUntil(
        log, [this] { return app->FrameCount() >= 1; }, "wait-until");

    app->RunFrame();

    EXPECT_EQ(log, (Log{"a.start", "b.start", "a.fixed", "b.fixed", "a.update", "b.update", "next-frame",
                        "wait-until", "a.late", "b.late"}));
    EXPECT_EQ(app->FrameCount(), 1);
    EXPECT_EQ(app->FrameTimeMs(), 1000);
    EXPECT_EQ(app->PendingWaiterCount(), 0u);
}

// The cases share one application and run in order, so each depends on the time left over by those
// before it. The default step is 20 ms: 50 ms gives two steps and leaves 10, and the next 10 ms
// complete a third.
TEST_F(ApplicationTest, FixedStepsCatchUpWithinTheCap) {
    struct Case {
        int64_t advanceMs;
        int steps;
        const char* why;
    };
    const Case cases[] = {
        {0, 1, "the first frame starts the fixed timeline with a step"},
        {10, 0, "half a step"},
        {10, 1, "the second half completes it"},
        {50, 2, "two whole steps, 10 ms carried over"},
        {10, 1, "the carried 10 ms complete a step"},
        {1000, 5, "a stall runs at most the cap"},
        {10, 0, "the backlog beyond the cap is dropped"},
        {10, 1, "the timeline keeps its phase"},
        {-500, 0, "a wall clock moved back makes no step"},
        {20, 1, "and the timeline goes on"},
    };
    FixedCounter counter;
    app->Add(counter);
    for (const auto& c : cases) {
        // The 1000 ms stall is worth 50 steps of 20 ms, of which 5 run and the rest are dropped.
        // After the move back by 500 ms a plain 20 ms gives a step again, so the lost half second
        // does not have to be made up first.
        clock->Advance(c.advanceMs);
        counter.steps = 0;
        app->RunFrame();
        EXPECT_EQ(counter.steps, c.steps) << c.why;
    }
}

TEST_F(ApplicationTest, FixedStepAndCapAreSettable) {
    FixedCounter counter;
    app->Add(counter);
    // Set before the first frame, so every step counted below is 50 ms long.
    ASSERT_TRUE(app->SetFixedStepMs(50));
    ASSERT_TRUE(app->SetMaxFixedStepsPerFrame(2));
    {
        EngineTest::LogCapture capture;
        // Zero is refused for both settings: each call returns false, logs one error and leaves
        // the earlier value in force, as the getters below confirm.
        EXPECT_FALSE(app->SetFixedStepMs(0));
        EXPECT_FALSE(app->SetMaxFixedStepsPerFrame(0));
        EXPECT_EQ(capture.Count(LogChannel::Error), 2u);
    }
    EXPECT_EQ(app->FixedStepMs(), 50);
    EXPECT_EQ(app->MaxFixedStepsPerFrame(), 2);

    app->RunFrame();
    clock->Advance(100);
    app->RunFrame();
    clock->Advance(500);
    app->RunFrame();
    // The first frame makes its starting step, 100 ms make two steps of 50, and 500 ms would make
    // ten but the cap allows two: five in all.
    EXPECT_EQ(counter.steps, 1 + 2 + 2);
}

// Parks coroutines at three moments: before any frame, in Update and in LateUpdate. Update is the
// critical one, since the resume phase of the same frame is still to come and must pass over a
// wait that has just been parked.
TEST_F(ApplicationTest, NextFrameResumesAtTheFollowingFrameNeverTheCurrentOne) {
    std::vector<int64_t> parkedBeforeFirstFrame, parkedDuringUpdate, parkedDuringLateUpdate;
    RecordNextFrames(*app, parkedBeforeFirstFrame, 3);
    Recorder a("a", log);
    a.onUpdate = [&] {
        // The check on the frame count starts the recording coroutine once; without it every frame
        // would start another one writing to the same vector.
        if (app->FrameCount() == 1) RecordNextFrames(*app, parkedDuringUpdate, 3);
    };
    // Recorder has no callback in LateUpdate, hence this small behaviour. Its function must be set
    // before the first frame, as calling an empty std::function throws.
    struct LateParker : Engine::Behaviour {
        std::function<void()> late;
        void LateUpdate() override { late(); }
    } lateParker;
    lateParker.late = [&] {
        if (app->FrameCount() == 1) RecordNextFrames(*app, parkedDuringLateUpdate, 1);
    };
    app->Add(a);
    app->Add(lateParker);

    app->RunFrames(5, 16);

    // A coroutine parked again while being resumed waits for the following frame each time.
    EXPECT_EQ(parkedBeforeFirstFrame, (std::vector<int64_t>{1, 2, 3}));
    // Parked during frame 1, the coroutine first resumes in frame 2 and parks twice more, giving
    // 2, 3, 4.
    EXPECT_EQ(parkedDuringUpdate, (std::vector<int64_t>{2, 3, 4}));
    EXPECT_EQ(parkedDuringLateUpdate, (std::vector<int64_t>{2}));
}

TEST_F(ApplicationTest, WaitUntilTestsThePredicateOncePerFrame) {
    int calls = 0;
    int64_t resumedAt = 0;
    Recorder a("a", log);
    a.onUpdate = [&] {
        // Starts the coroutine in frame 1 alone, so all counted tests belong to a single wait.
        if (app->FrameCount() != 1) return;
        CountPredicateTests(calls, resumedAt, *app);
    };
    app->Add(a);

    // Parked in frame 1's Update after one test at the co_await: frame 1 does not test it again.
    const int callsAfterFrame[] = {1, 2, 3, 4, 4, 4};
    for (int expected : callsAfterFrame) {
        app->RunFrame();
        EXPECT_EQ(calls, expected) << "after frame " << app->FrameCount();
    }
    EXPECT_EQ(resumedAt, 4);
}

// No frame is run here: the text can be in the log only if the coroutine passed the co_await
// inside the call that started it.
TEST_F(ApplicationTest, WaitUntilDoesNotSuspendWhenThePredicateAlreadyHolds) {
    LogAfterWaitUntil(
        log, [] { return true; }, "resumed");
    EXPECT_EQ(log, (Log{"resumed"}));
    EXPECT_EQ(app->PendingWaiterCount(), 0u);
}

TEST_F(ApplicationTest, WaitUntilRethrowsThePredicatesExceptionAtTheCoAwait) {
    std::string caught;
    CatchPredicateFailure(*app, caught);

    app->RunFrame();
    // Still empty after frame 1, because the predicate has merely returned false so far.
    EXPECT_EQ(caught, "");
    app->RunFrame();
    EXPECT_EQ(caught, "predicate failed");
    EXPECT_EQ(app->PendingWaiterCount(), 0u);
}

// The gates are completed out of index order, to show that "first" means first in time: item 1
// fails before item 0 and its error is the one that arrives. The error is held back until the last
// item is done, even though that one succeeds.
TEST_F(ApplicationTest, WhenAllWaitsForEveryItemAndRethrowsTheFirstFailure) {
    Gate gates[3];
    std::string outcome;
    // Runs up to the WhenAll and returns with all three gates waited on, so each call on a gate
    // below resumes its item right there, with no frame involved.
    AwaitGates(gates, outcome);

    gates[1].Fail("first");
    EXPECT_EQ(outcome, "") << "two items are still running";
    gates[0].Fail("second");
    EXPECT_EQ(outcome, "") << "one item is still running";
    gates[2].Open();
    EXPECT_EQ(outcome, "first");
}

TEST_F(ApplicationTest, WhenAllCompletesWhenTheLastItemCompletes) {
    struct Case {
        const char* name;
        std::vector<int64_t> holdFromFrame;
        int64_t completedAtFrame;
    };
    // With {1, 3, 2} the items hold from frames 1, 3 and 2, so the whole completes in frame 3. The
    // cases that finish at once report 0, the frame count before any frame has run.
    const Case cases[] = {
        {"no items complete at once", {}, 0},
        {"items that already hold complete at once", {0, 0}, 0},
        {"the last item to hold decides", {1, 3, 2}, 3},
    };
    for (const auto& c : cases) {
        // A fresh application per case starts the frame count at 0, which the expected frame
        // numbers rely on.
        Engine::ScopedApplication loop;
        // Starts at -1, a value no frame count takes, so a WhenAll that never completes is not
        // mistaken for one that completes at frame 0.
        int64_t completedAt = -1;
        std::vector<Engine::WaitUntilAwaiter> items;
        for (int64_t frame : c.holdFromFrame) {
            items.push_back(Engine::WaitUntil([&loop, frame] { return loop->FrameCount() >= frame; }));
        }
        RecordWhenAll(std::move(items), *loop, completedAt);

        loop->RunFrames(4, 16);
        EXPECT_EQ(completedAt, c.completedAtFrame) << c.name;
    }
}

// The first frame gets the Starts and the starting fixed step out of the way. The second runs
// without advancing the clock, so it has no fixed step and its log holds just what is left of
// Update and LateUpdate.
TEST_F(ApplicationTest, RegistrationChangesDuringAFrameTakeEffectSafely) {
    Recorder a("a", log), b("b", log), c("c", log);
    auto d = std::make_unique<Recorder>("d", log);
    app->Add(a);
    app->Add(b);
    app->Add(*d);
    app->RunFrame();
    log.clear();

    a.onUpdate = [&] {
        app->Remove(b);
        app->Add(c);
        // Destroys the behaviour while the frame is still going through its behaviours; its place
        // must be passed over without touching the freed object.
        d.reset();
        a.onUpdate = nullptr;
    };
    app->RunFrame();
    // b and d get no hook after their removal; c joins with the next frame.
    EXPECT_EQ(log, (Log{"a.update", "a.late"}));
    // The two are a and c: a behaviour added during a frame counts as registered at once, though
    // its hooks begin a frame later.
    EXPECT_EQ(app->BehaviourCount(), 2u);

    log.clear();
    // Added again after its removal, b goes to the end of the order, behind c, and gets a second
    // Start.
    app->Add(b);
    clock->Advance(Application::DefaultFixedStepMs);
    app->RunFrame();
    EXPECT_EQ(log, (Log{"c.start", "b.start", "a.fixed", "c.fixed", "b.fixed", "a.update", "c.update",
                        "b.update", "a.late", "c.late", "b.late"}));

    EngineTest::LogCapture capture;
    Application other;
    EXPECT_FALSE(app->Add(a)) << "already registered here";
    // A behaviour belongs to one application at a time: the refusal covers a second registration
    // anywhere, and each refusal logs an error.
    EXPECT_FALSE(other.Add(a)) << "registered with another application";
    EXPECT_EQ(capture.Count(LogChannel::Error), 2u);
}

// The log stays free of frame hooks because no frame runs before Quit, and none can run after it:
// both RunFrames and Run report 0 frames.
TEST_F(ApplicationTest, FocusChangesAndQuitAreDeliveredOnce) {
    Recorder a("a", log), b("b", log);
    app->Add(a);
    app->Add(b);

    app->SetFocus(true);  // already focused
    app->SetFocus(false);
    app->SetFocus(false);
    app->SetFocus(true);
    app->Quit();
    app->Quit();

    EXPECT_EQ(log, (Log{"a.blur", "b.blur", "a.focus", "b.focus", "a.quit", "b.quit"}));
    EXPECT_TRUE(app->IsQuitting());
    EXPECT_EQ(app->RunFrames(3, 16), 0);
    EXPECT_EQ(app->Run(0), 0);
}

TEST_F(ApplicationTest, WithoutRunningInTheBackgroundAnUnfocusedApplicationPauses) {
    Recorder a("a", log);
    app->Add(a);
    app->runInBackground = false;
    app->RunFrame();
    app->SetFocus(false);
    log.clear();
    // Paused frames still count in the return value and still move the clock, although no hook is
    // called.
    EXPECT_EQ(app->RunFrames(3, 16), 3);
    EXPECT_EQ(log, Log{}) << "no hook while paused";
    app->SetFocus(true);
    app->RunFrame();
    // The three paused frames took 48 ms, enough for two steps of 20 ms, yet the frame after the
    // pause makes a single fixed step.
    EXPECT_EQ(log, (Log{"a.focus", "a.fixed", "a.update", "a.late"})) << "no catching up on fixed steps";
    app->SetFocus(false);
    app->Quit();
    EXPECT_EQ(log.back(), "a.quit") << "quit is delivered while paused";
}

TEST_F(ApplicationTest, RunAndRunFramesStopAtTheEndOfTheFrameThatQuits) {
    Recorder a("a", log);
    a.onUpdate = [&] {
        // Quits from inside Update. The quit hook is delivered during that call, so "a.quit"
        // stands before "a.late" in the log and the last entry is still "a.late".
        if (app->FrameCount() == 3) app->Quit();
    };
    app->Add(a);

    EXPECT_EQ(app->RunFrames(2, 16), 2);
    // RunFrames moves the manual clock by 16 ms for each frame, ahead of the frame itself: from
    // 1000 to 1032 after two, and the second frame already reports 1032.
    EXPECT_EQ(clock->NowMs(), 1032);
    EXPECT_EQ(app->FrameTimeMs(), 1032);
    // The frame count goes on from the two frames before, so this call runs frame 3, the quitting
    // one, and returns 1, its own number of frames rather than the total.
    EXPECT_EQ(app->Run(0), 1);
    EXPECT_EQ(app->FrameCount(), 3);
    EXPECT_EQ(log.back(), "a.late") << "the quitting frame runs to its end";
    EXPECT_EQ(std::count(log.begin(), log.end(), "a.quit"), 1);
}

// Two kinds of fault in one frame: exceptions, from a behaviour and from a coroutine, and attempts
// to run the loop from inside itself.
TEST_F(ApplicationTest, FaultsInsideAFrameDoNotStopIt) {
    struct Thrower : Engine::Behaviour {
        void Update() override { throw std::runtime_error("update exploded"); }
    } thrower;
    Recorder a("a", log);
    // Each of the two nested calls is refused with one logged error, which makes up the count of 2
    // checked at the end.
    a.onUpdate = [&] {
        app->RunFrame();
        EXPECT_EQ(app->Run(0), 0);
    };
    // The throwing behaviour is registered first, so the hooks logged by the second one show that
    // the exception did not cut the phase short.
    app->Add(thrower);
    app->Add(a);
    ResumeThenThrow(log);
    EngineTest::LogCapture capture;

    app->RunFrame();

    EXPECT_EQ(app->FrameCount(), 1) << "a nested RunFrame or Run is refused";
    EXPECT_EQ(log, (Log{"a.start", "a.fixed", "a.update", "resumed", "a.late"}));
    EXPECT_TRUE(capture.Contains(LogChannel::Exception, "update exploded"));
    EXPECT_TRUE(capture.Contains(LogChannel::Exception, "coroutine exploded"));
    EXPECT_EQ(capture.Count(LogChannel::Error), 2u);
}

// Hands the coroutine its own handle without suspending, so that a test can destroy it while it is
// parked, as the runtime's task does when it abandons a waiting coroutine.
struct OwnHandle {
    std::coroutine_handle<>& self;
    // Must be false: with true the coroutine would skip await_suspend, the one place where it is
    // given its handle.
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) const noexcept {
        self = handle;
        // Returning false resumes the coroutine at once, so control never goes back to the caller
        // here.
        return false;
    }
    void await_resume() const noexcept {}
};

Spawned ParkDestroyable(int kind, std::coroutine_handle<>& self, Log& log) {
    // Stores the handle in the caller's variable before the real wait, so it is valid as soon as
    // the call returns with the coroutine parked.
    co_await OwnHandle{self};
    if (kind == 0) co_await Engine::NextFrame();
    if (kind == 1) co_await Engine::WaitUntil([] { return false; });
    // Two default-made NextFrame awaiters, each of which takes a place of its own among the
    // pending waits.
    if (kind == 2) co_await Engine::WhenAll(std::vector<Engine::NextFrameAwaiter>(2));
    log.push_back("resumed");
}

TEST_F(ApplicationTest, ACoroutineDestroyedWhileParkedIsNeverResumed) {
    struct Case {
        int kind;
        size_t parkedItems;
        const char* name;
    };
    const Case cases[] = {{0, 1, "NextFrame"}, {1, 1, "WaitUntil"}, {2, 2, "WhenAll items"}};
    for (const auto& c : cases) {
        std::coroutine_handle<> parked;
        ParkDestroyable(c.kind, parked, log);
        EXPECT_EQ(app->PendingWaiterCount(), c.parkedItems) << c.name;
        // Allowed because the coroutine is suspended at its wait; destroying a running one would
        // be undefined behaviour.
        parked.destroy();
        // A NextFrame or WaitUntil leaves the queue; WhenAll's items run on and resume nobody.
        EXPECT_EQ(app->PendingWaiterCount(), c.kind == 2 ? 2u : 0u) << c.name;
        // Serves the waits that are left. For WhenAll both items finish here, and reaching for the
        // destroyed waiter at that point would be a use after free.
        app->RunFrame();
        EXPECT_EQ(app->PendingWaiterCount(), 0u) << c.name;
    }
    EXPECT_TRUE(log.empty());
}

// Whether a coroutine with this promise may park on the awaiter.
template <class Awaiter, class Promise>
constexpr bool ParksFrom = requires(Awaiter& awaiter, std::coroutine_handle<Promise> handle) {
    // Nothing is executed: the expression is merely checked for validity. A promise type that the
    // constraints of await_suspend reject yields false instead of a compile error, so the refusal
    // can be tested at all.
    awaiter.await_suspend(handle);
};

// Checks at compile time which promise types the awaitables accept. Spawned and Detached frames
// pass; Owned, whose returned object destroys the frame, is turned away by all three awaiters.
TEST(FrameAwaitables, OnlyCoroutinesThatOwnTheirFramesMayPark) {
    using Items = Engine::WhenAllAwaiter<Engine::NextFrameAwaiter>;
    // The loop destroys what is still parked when it goes: an Owned frame would be destroyed twice.
    EXPECT_FALSE((ParksFrom<Engine::NextFrameAwaiter, Owned::promise_type>));
    EXPECT_FALSE((ParksFrom<Engine::WaitUntilAwaiter, Owned::promise_type>));
    EXPECT_FALSE((ParksFrom<Items, Owned::promise_type>));
    EXPECT_TRUE((ParksFrom<Engine::NextFrameAwaiter, Spawned::promise_type>));
    EXPECT_TRUE((ParksFrom<Engine::WaitUntilAwaiter, Engine::Detached::promise_type>));
    EXPECT_TRUE((ParksFrom<Items, Spawned::promise_type>));
}

// Its value is read by predicates and by code after a wait, so a coroutine that runs on past its
// owner's end would touch freed memory.
class Counter : public Engine::Behaviour {
public:
    int value = 0;
};

// Awaits an awaiter that another coroutine may be parked on already.
template <class Awaiter>
Spawned AwaitShared(Awaiter& awaiter, Log& log, std::string name) {
    // The awaiter comes in by reference and is awaited as the same object, so several calls really
    // do contend for one awaiter. The refusal arrives as a std::logic_error at the co_await of the
    // later coroutine, while the earlier one stays parked.
    try {
        co_await awaiter;
        log.push_back(name + " resumed");
    } catch (const std::logic_error& e) {
        log.push_back(name + ": " + e.what());
    }
}

// Each awaiter gets two coroutines: the first parks, the second is refused and ends at once. That
// leaves three pending waits, two of them tied to the owner.
TEST_F(ApplicationTest, AParkedAwaiterIsNeitherParkedTwiceNorRetiedByAnAssignment) {
    Counter owner;
    app->Add(owner);
    auto untied = Engine::NextFrame();
    auto tied = Engine::NextFrame(owner);
    auto until = Engine::WaitUntil(owner, [&owner] { return owner.value > 0; });
    AwaitShared(untied, log, "untied 1");
    AwaitShared(untied, log, "untied 2");
    AwaitShared(tied, log, "tied 1");
    AwaitShared(tied, log, "tied 2");
    AwaitShared(until, log, "until 1");
    AwaitShared(until, log, "until 2");
    const std::string refused = ": the frame awaiter is already parked";
    EXPECT_EQ(log, (Log{"untied 2" + refused, "tied 2" + refused, "until 2" + refused}));
    EXPECT_EQ(app->PendingWaiterCount(), 3u);
    tied = Engine::NextFrame();  // assigning to a parked awaiter leaves its wait as it is
    // Still 2 although an untied awaiter was assigned over the tied one: the tie belongs to the
    // wait under way and survives the assignment.
    EXPECT_EQ(owner.WaitCount(), 2u);

    // Makes the third wait's predicate hold, so the next frame can end all three waits together,
    // in the order in which they were parked.
    owner.value = 1;
    app->RunFrame();
    EXPECT_EQ(log, (Log{"untied 2" + refused, "tied 2" + refused, "until 2" + refused, "untied 1 resumed",
                        "tied 1 resumed", "until 1 resumed"}))
        << "each first coroutine resumes once";
    EXPECT_EQ(app->PendingWaiterCount(), 0u);
    EXPECT_EQ(owner.WaitCount(), 0u);
}

Spawned WaitOnOwner(int kind, Counter& owner, int& destroyed, Log& log) {
    // First local of the coroutine, so its destructor runs both when the body ends and when the
    // suspended frame is destroyed; the counter shows either.
    Sentinel sentinel{destroyed};
    if (kind == 0) co_await Engine::NextFrame(owner);
    if (kind == 1) co_await Engine::WaitUntil(owner, [&owner] { return owner.value > 0; });
    if (kind == 2) {
        std::vector<Engine::NextFrameAwaiter> items;
        // Both items are tied to the same owner, so its end takes away everything that could still
        // complete the WhenAll, and the waiting coroutine has to go too.
        items.push_back(Engine::NextFrame(owner));
        items.push_back(Engine::NextFrame(owner));
        co_await Engine::WhenAll(std::move(items));
    }
    // Reads the owner after the wait, which is valid only while a resumption implies a living
    // owner.
    log.push_back("resumed with " + std::to_string(owner.value));
}

// Tries all three kinds of wait against both ways of losing the owner. The counter must read
// exactly 1: 0 would mean a leaked or still parked frame, 2 a frame destroyed twice.
TEST_F(ApplicationTest, WaitsTiedToABehaviourEndWhenItIsRemovedOrDestroyed) {
    const char* kinds[] = {"NextFrame", "WaitUntil", "WhenAll"};
    for (int kind = 0; kind < 3; ++kind) {
        for (bool destroy : {true, false}) {
            SCOPED_TRACE(std::string(kinds[kind]) + (destroy ? ", destroyed" : ", removed"));
            auto owner = std::make_unique<Counter>();
            app->Add(*owner);
            int destroyed = 0;
            WaitOnOwner(kind, *owner, destroyed, log);
            EXPECT_GT(owner->WaitCount(), 0u);
            if (destroy) {
                owner.reset();
            } else {
                app->Remove(*owner);
                EXPECT_EQ(owner->WaitCount(), 0u);
            }
            EXPECT_EQ(destroyed, 1) << "the waiting coroutine is destroyed at once";
            // A predicate or the code after the co_await would use the freed behaviour here.
            app->RunFrames(2, 16);
            EXPECT_EQ(app->PendingWaiterCount(), 0u);
        }
    }
    EXPECT_TRUE(log.empty());

    // The counterpart: an owner that stays. The value 4 satisfies the predicate, which was false
    // while the coroutine parked, and the coroutine goes on normally.
    Counter owner;
    app->Add(owner);
    int destroyed = 0;
    WaitOnOwner(1, owner, destroyed, log);
    owner.value = 4;
    app->RunFrame();
    EXPECT_EQ(log, (Log{"resumed with 4"})) << "a tied wait that holds resumes as any other";
    EXPECT_EQ(owner.WaitCount(), 0u);
}

Spawned WaitWhileRemovingTheOwner(Application& app, Counter& owner, std::string& seen, bool fail) {
    // Named, not a temporary of the co_await: GCC 12 destroys a capturing lambda temporary of a
    // co_await expression wrongly when the suspended frame is destroyed.
    auto endsItsOwnWait = [&app, &owner, &seen, tag = std::string("still readable"), fail,
                           tests = 0]() mutable {
        // The first call, at the co_await, must return false so that the wait is parked. The
        // second comes from the loop in the next frame, and there the predicate ends the wait it
        // belongs to.
        if (tests++ == 0) return false;  // at the co_await
        app.Remove(owner);  // ends this very wait: its coroutine, and the predicate, are destroyed
        // Reads a capture after the removal, so the predicate's state has to stay alive until the
        // call returns, even though the wait has already ended.
        seen = tag;         // while the predicate still uses its captures
        if (fail) throw std::runtime_error("and then it fails");
        return true;
    };
    co_await Engine::WaitUntil(owner, endsItsOwnWait);
    // Would overwrite the text the test expects, so any resumption after the removal shows up in
    // the comparison.
    seen = "resumed";
}

TEST_F(ApplicationTest, APredicateMayEndItsOwnWait) {
    // Covers both ways out of the predicate. Neither the true nor the exception may reach the
    // coroutine, as its frame no longer exists when the call returns.
    for (bool fail : {false, true}) {
        Counter owner;
        app->Add(owner);
        std::string seen;
        WaitWhileRemovingTheOwner(*app, owner, seen, fail);
        app->RunFrame();
        EXPECT_EQ(seen, "still readable") << "the coroutine ended with its owner, never resumed";
        EXPECT_EQ(app->PendingWaiterCount(), 0u);
    }
}

// Counts the coroutines whose frame is alive.
struct Alive {
    // Counts up on construction and down on destruction, so the counter returns to zero only when
    // each frame has gone exactly once, whether it finished or was destroyed.
    explicit Alive(int& count) : count(count) { ++count; }
    ~Alive() { --count; }
    int& count;
};

Spawned WaitOnOwnerAFewTimes(Counter& owner, int rounds, int kind, int& alive) {
    Alive tracked(alive);
    for (int round = 0; round < rounds; ++round) {
        if (kind == 0) co_await Engine::NextFrame(owner);
        // The predicate changes the value it tests: from 0 it sees 1, 2 and 3 and holds at the
        // third test. Other coroutines on the same owner move the value too, so the number of
        // frames waited varies.
        if (kind == 1) co_await Engine::WaitUntil(owner, [&owner] { return ++owner.value % 3 == 0; });
        if (kind == 2) {
            std::vector<Engine::NextFrameAwaiter> items;
            items.push_back(Engine::NextFrame(owner));
            // One item is tied and the other is not, so removing the owner ends part of a WhenAll
            // while the rest is still parked.
            items.push_back(Engine::NextFrame());
            co_await Engine::WhenAll(std::move(items));
        }
        // The write makes an early free visible to a memory checker, besides changing when the
        // predicates of others hold.
        ++owner.value;  // the owner is alive whenever the coroutine runs
    }
}

// Destroys the application from the frame that resumes it.
Spawned DestroyOnResume(Counter& owner, std::unique_ptr<Engine::ScopedApplication>& app, int& alive) {
    Alive tracked(alive);
    co_await Engine::NextFrame(owner);
    // Frees the application while its own frame is further up the call stack, so that frame has to
    // notice and return without using its members.
    app.reset();
}

// Random steps on four owner slots, repeatable because the generator has a fixed seed. After each
// step the counts are compared, and at the end of each run no coroutine may be left alive.
TEST(ApplicationLifetime, RandomOwnersWaitsAndTeardownsStayConsistent) {
    Engine::ScopedManualClock clock;
    std::mt19937 random(7);
    const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int destroyedByAFrame = 0;
    for (int run = 0; run < 20; ++run) {
        auto app = std::make_unique<Engine::ScopedApplication>();
        // All slots start empty, so the steps that need an owner check for one first.
        std::vector<std::unique_ptr<Counter>> owners(4);
        int alive = 0;  // coroutines started minus coroutines gone, by their sentinels
        for (int step = 0; step < 200; ++step) {
            auto& owner = owners[static_cast<size_t>(pick(4))];
            switch (pick(8)) {
                case 0:
                    // Replaces whatever the slot held, so this step may also destroy an owner with
                    // waits still tied to it.
                    owner = std::make_unique<Counter>();
                    (*app)->Add(*owner);
                    break;
                case 1:
                case 2:
                    if (owner) WaitOnOwnerAFewTimes(*owner, 1 + pick(4), pick(3), alive);
                    break;
                case 3:
                    owner.reset();
                    break;
                case 4:
                    // The removed owner stays in its slot, so later steps may start waits on a
                    // behaviour that is not registered.
                    if (owner) (*app)->Remove(*owner);
                    break;
                case 5:
                    // A second draw makes this rare, one step in 64 on average, so that most runs
                    // get far before their application goes.
                    if (owner && pick(8) == 0) DestroyOnResume(*owner, app, alive);
                    break;
                default:
                    (*app)->RunFrame();
                    break;
            }
            // Checked before anything else uses the pointer, since the frame just run may have
            // reset it.
            if (!app) {  // a frame destroyed it
                ++destroyedByAFrame;
                break;
            }
            size_t tied = 0;
            for (const auto& o : owners)
                tied += o ? o->WaitCount() : 0;
            // Not an equality: an untied item of a WhenAll is pending without belonging to any
            // owner.
            EXPECT_LE(tied, (*app)->PendingWaiterCount()) << "every tied wait is parked";
        }
        // Covers both teardown orders. Even runs destroy the owners first and the application
        // after them; odd runs destroy the application while its owners are still alive.
        if (run % 2 == 0 || !app) owners.clear();
        app.reset();  // whatever is still parked goes with the application
        owners.clear();
        EXPECT_EQ(alive, 0) << "run " << run << ": every coroutine ended, resumed or destroyed";
    }
    // Guards the test itself: if the random steps never hit the rare case, the destruction from
    // inside a frame would go unchecked.
    EXPECT_GT(destroyedByAFrame, 0);
}

// Coroutines parked on NextFrame that, each time they resume, may end another one (parked in this
// frame's batch or already parked again for the next), end the waits of an owner, or start a new
// one, as game code ending and starting tasks does; a behaviour's Update does the same before the
// batch is served.
class Swarm {
public:
    Swarm(Application& app, uint32_t seed) : app(app), random(seed) {}

    // Ids count up and are never reused, so an id names one coroutine for the whole life of the
    // swarm. The new coroutine runs up to its first wait inside this call.
    void Start(int rounds) { Wander(next++, rounds, PickOwner()); }
    // Half of the draws do nothing; the others each take one of the three disruptive actions. The
    // argument is the id of the calling coroutine, or -1 when a behaviour calls, which matches no
    // coroutine.
    void Act(int self) {
        switch (random() % 6) {
            case 0:
                EndOne(self);
                break;
            case 1:
                // The cap keeps the population from growing without bound, as each new coroutine
                // may itself start others.
                if (live.size() < 300) Start(1 + static_cast<int>(random() % 5));
                break;
            case 2: {
                // Ends every wait tied to that owner, wherever in the queues they are.
                Counter& owner = owners[random() % 2];
                // Removing the owner ends its waits and adding it back at once lets later
                // coroutines use it, so the set of owners stays the same throughout.
                app.Remove(owner);
                app.Add(owner);
                break;
            }
            default:
                break;
        }
    }
    Counter owners[2];
    // Live coroutines by id, and the frame each one parked in.
    std::vector<std::pair<int, std::coroutine_handle<>>> live;
    // Indexed by id; it grows as ids are handed out and is never shrunk, so an ended coroutine
    // keeps its entry.
    std::vector<int64_t> parkedIn;
    int resumes = 0;

private:
    // Registers a coroutine while its frame lives.
    struct Member {
        Member(Swarm& swarm, int id, std::coroutine_handle<> self) : swarm(swarm), id(id) {
            swarm.live.emplace_back(id, self);
            if (swarm.parkedIn.size() <= static_cast<size_t>(id)) swarm.parkedIn.resize(id + 1, -1);
        }
        // Runs when the body ends and also when the frame is destroyed while parked, so the list
        // holds exactly the coroutines whose frames exist.
        ~Member() {
            std::erase_if(swarm.live, [this](const auto& entry) { return entry.first == id; });
        }
        Swarm& swarm;
        int id;
    };

    Counter* PickOwner() {
        // One draw in three gives no owner, which mixes tied and untied waits in the same batch.
        const auto pick = random() % 3;
        return pick == 2 ? nullptr : &owners[pick];
    }
    void EndOne(int self) {
        if (live.size() < 2) return;
        const auto [id, handle] = live[random() % live.size()];  // a copy: destroying erases it
        // The caller is spared because it is running and a running coroutine must not be
        // destroyed. All others in the list are suspended at their NextFrame, as each one starts
        // with at least one round to wait.
        if (id != self) handle.destroy();
    }
    Spawned Wander(int id, int rounds, Counter* owner) {
        std::coroutine_handle<> self;
        // Fetches the handle before the Member is built, so the list never holds an empty one.
        co_await OwnHandle{self};
        Member member(*this, id, self);
        for (int round = 0; round < rounds; ++round) {
            // Looked up by id each time, not kept as a reference: coroutines started in between
            // may resize the vector and move its contents.
            parkedIn[static_cast<size_t>(id)] = app.FrameCount();
            if (owner) {
                co_await Engine::NextFrame(*owner);
            } else {
                co_await Engine::NextFrame();
            }
            // Exactly one frame later: a resumption in the same frame or a skipped frame would
            // both fail here.
            EXPECT_EQ(app.FrameCount(), parkedIn[static_cast<size_t>(id)] + 1)
                << "coroutine " << id << " resumes at the frame after it parked";
            ++resumes;
            // Comes after the checks because it may end or start other coroutines while the loop
            // is still going through the batch that contains this one.
            Act(id);
        }
    }

    Application& app;
    std::mt19937 random;
    int next = 0;
};

TEST(ApplicationLifetime, NextFrameWaitsEndedDuringTheFrameThatServesThemAreNeverResumed) {
    Engine::ScopedManualClock clock;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto app = std::make_unique<Engine::ScopedApplication>();
        // Must outlive the application: the coroutines destroyed with it run their Member
        // destructors, which erase entries from this swarm.
        auto swarm = std::make_unique<Swarm>(**app, seed);
        struct Meddler : Engine::Behaviour {
            Swarm* swarm = nullptr;
            // Update runs before the waits are served, so this call can end coroutines that are
            // due later in the same frame.
            void Update() override { swarm->Act(-1); }
        } meddler;
        meddler.swarm = swarm.get();
        (*app)->Add(meddler);
        for (auto& owner : swarm->owners)
            (*app)->Add(owner);
        for (int i = 0; i < 100; ++i)
            swarm->Start(1 + i % 7);
        for (int frame = 0; frame < 40; ++frame) {
            (*app)->RunFrame();
            // Each live coroutine waits on a single NextFrame, so the two numbers must agree: a
            // pending wait too many would be a stale one, one too few a coroutine that nobody
            // resumes.
            EXPECT_EQ((*app)->PendingWaiterCount(), swarm->live.size()) << "every live coroutine is parked";
            const size_t tied = swarm->owners[0].WaitCount() + swarm->owners[1].WaitCount();
            EXPECT_LE(tied, swarm->live.size());
        }
        // Makes sure the swarm did real work and did not die out early, which would let the checks
        // above pass on nothing.
        EXPECT_GT(swarm->resumes, 100);
        // What is still parked goes with the application; the owners outlive it here.
        app.reset();
        EXPECT_TRUE(swarm->live.empty());
    }
}

// Unlike a Quit called in Update, the signal takes effect after the frame: "a.quit" follows
// "a.late" here.
TEST_F(ApplicationTest, ASignalQuitsRunAtTheEndOfTheFrame) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        Engine::ScopedApplication loop;
        Log seen;
        Recorder a("a", seen);
        a.onUpdate = [&] {
            // std::raise delivers the signal to this thread before it returns, so it is certain to
            // arrive in the middle of frame 2.
            if (loop->FrameCount() == 2) std::raise(signal);
        };
        loop->Add(a);
        EXPECT_EQ(loop->Run(0), 2);
        EXPECT_TRUE(loop->IsQuitting());
        // Stops here if the log is too short, as size() - 2 would wrap around and index far
        // outside the vector.
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(seen[seen.size() - 2], "a.late") << "the frame runs to its end";
        EXPECT_EQ(seen.back(), "a.quit");
    }
}

// Runs the scenario in a process of its own, because the expected outcome is death by SIGTERM. The
// status must show an end by that signal, not a normal exit.
TEST(QuitSignals, ASecondSignalBeforeTheQuitEndsTheProcessAtOnce) {
    EngineTest::TempFolder folder;
    const auto result = EngineTest::RunScenario("second-quit-signal", {}, folder.Path());
    EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == SIGTERM)
        << "status " << result.status << "\n"
        << result.errors;
}

// The NextFrame kinds stay parked as long as no frame is run, which the caller has to ensure.
Spawned ParkForever(int kind, int& destroyed, Log& log) {
    Sentinel sentinel{destroyed};
    if (kind == 0) co_await Engine::NextFrame();
    if (kind == 1) co_await Engine::WaitUntil([] { return false; });
    if (kind == 2) co_await Engine::WhenAll(std::vector<Engine::NextFrameAwaiter>(2));
    log.push_back("resumed");
}

TEST(ApplicationLifetime, CoroutinesStillParkedAreDestroyedWithTheApplication) {
    Engine::ScopedManualClock clock;
    Log log;
    int destroyed = 0;
    Application* previous = &Application::Current();
    {
        Application app;
        // The awaitables are given no application here and park with the current one, so this must
        // come before the coroutines start for their waits to land in the local application.
        Application::SetCurrent(&app);
        for (int kind = 0; kind < 3; ++kind)
            ParkForever(kind, destroyed, log);
        // One wait each for NextFrame and WaitUntil and two for the items of WhenAll, though just
        // three coroutines are parked.
        EXPECT_EQ(app.PendingWaiterCount(), 4u);
    }
    // The waiter of WhenAll is destroyed with its items: nothing can resume it any more.
    EXPECT_EQ(destroyed, 3);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(&Application::Current(), previous) << "a destroyed current application is replaced";
}

}  // namespace

namespace {

Engine::Detached ThrowAfterNextFrame() {
    co_await Engine::NextFrame();
    throw std::runtime_error("detached exploded");
}

// Makes the report of a fault fail as well. Both a behaviour and a coroutine throw in frame 1, so
// the failing log is met in two phases of the same frame.
TEST_F(ApplicationTest, ALogThatThrowsWhileReportingAFaultDoesNotStopTheLoop) {
    struct Thrower : Engine::Behaviour {
        void Update() override { throw std::runtime_error("update exploded"); }
    } thrower;
    Recorder a("a", log);
    app->Add(thrower);
    app->Add(a);
    ThrowAfterNextFrame();
    Engine::Debug::SetCapture([](LogChannel channel, std::string_view) {
        // Throws for the exception channel alone; messages on other channels are swallowed.
        if (channel == LogChannel::Exception) throw std::runtime_error("the log is down");
    });
    for (int frame = 0; frame < 2; ++frame)
        EXPECT_NO_THROW(app->RunFrame());
    // The capture is not tied to this test's scope, so leaving it in place would make later
    // reports throw too.
    Engine::Debug::SetCapture(nullptr);

    // A frame left by an escaping exception could stay marked as running, and the next one would
    // then be refused as nested; a count of 2 rules that out.
    EXPECT_EQ(app->FrameCount(), 2) << "no later frame is refused";
    EXPECT_EQ(std::count(log.begin(), log.end(), "a.update"), 2) << "the frame goes on after the fault";
    EXPECT_EQ(std::count(log.begin(), log.end(), "a.late"), 2);
}

TEST_F(ApplicationTest, FixedStepsFollowMonotonicTimeNotTheWallClock) {
    FixedCounter counter;
    app->Add(counter);
    // Takes the starting step of the timeline before the cases begin, so the first case can expect
    // none.
    app->RunFrame();
    struct Case {
        int64_t wallJumpMs;
        int64_t advanceMs;
        int steps;
        const char* why;
    };
    const Case cases[] = {
        {3'600'000, 0, 0, "the wall clock jumps an hour ahead"},
        {-7'200'000, 0, 0, "and two hours back"},
        {0, 30, 1, "elapsed time alone makes steps"},
        {-1'000, 10, 1, "the 10 ms carried over complete a step whatever the wall clock does"},
    };
    for (const auto& c : cases) {
        // Set moves the wall clock without any time passing, while Advance lets time pass. With
        // steps of 20 ms, the 30 ms case makes one step and keeps 10, and the last case adds 10
        // for another in spite of the jump back.
        clock->Set(clock->NowMs() + c.wallJumpMs);
        clock->Advance(c.advanceMs);
        counter.steps = 0;
        app->RunFrame();
        EXPECT_EQ(counter.steps, c.steps) << c.why;
        EXPECT_EQ(app->FrameTimeMs(), clock->NowMs()) << "frames report the wall clock";
    }
}

// Scopes end here in the order in which they began, not the reverse. A guard that simply put back
// what it had replaced would switch away from a living object or back to a destroyed one.
TEST(ScopedGuards, EndingOutOfOrderLeavesWhatIsStillAliveCurrent) {
    Application* base = &Application::Current();
    auto first = std::make_unique<Engine::ScopedApplication>();
    auto second = std::make_unique<Engine::ScopedApplication>();
    // Ends the scope that is not current: the second one has to stay current.
    first.reset();
    EXPECT_EQ(&Application::Current(), &**second);
    second.reset();
    EXPECT_EQ(&Application::Current(), base);

    auto plain = std::make_unique<Application>();
    Application::SetCurrent(plain.get());
    auto resting = std::make_unique<Engine::ScopedApplication>();
    // The resting scope replaced this application, and it is gone by the time that scope ends.
    plain.reset();
    resting.reset();
    EXPECT_EQ(&Application::Current(), base) << "what a scope replaced was destroyed: the default comes back";

    Engine::Clock* baseClock = &Engine::Clock::Current();
    auto firstClock = std::make_unique<Engine::ScopedManualClock>(1);
    auto secondClock = std::make_unique<Engine::ScopedManualClock>(2);
    // The same rule for clocks: the first ends while the second is current, and the time read is
    // still that of the second, 2.
    firstClock.reset();
    EXPECT_EQ(Engine::Clock::Current().NowMs(), 2);
    secondClock.reset();
    EXPECT_EQ(&Engine::Clock::Current(), baseClock);
}

}  // namespace

namespace {

// Destroys its application from one of its hooks, named by `when`; "quit-in-frame" quits from its
// Update and destroys from the quit that follows.
class Destroyer : public Engine::Behaviour {
public:
    // Keeps a reference to the test's owning pointer, so resetting it here is visible to the test
    // as null.
    Destroyer(std::string when, std::unique_ptr<Application>& owner) : when(std::move(when)), owner(owner) {}
    void Start() override { At("start"); }
    void FixedUpdate() override { At("fixed"); }
    void Update() override {
        // Quit calls OnApplicationQuit before it returns, and that resets the owner. The code
        // after it therefore compares the stored name and does not touch the application.
        if (when == "quit-in-frame") owner->Quit();
        At("update");
    }
    void LateUpdate() override { At("late"); }
    void OnApplicationFocus(bool) override { At("focus"); }
    void OnApplicationQuit() override {
        // The stored name is a single value, so at most one of the two calls matches.
        At("quit");
        At("quit-in-frame");
    }

private:
    void At(const char* hook) {
        // Destroys the application while it is still inside the hook call. The behaviour itself
        // belongs to the test, so its members remain valid afterwards. An empty name matches no
        // hook.
        if (when == hook) owner.reset();
    }
    std::string when;
    std::unique_ptr<Application>& owner;
};

Spawned DestroyAfterNextFrame(std::unique_ptr<Application>& owner) {
    co_await Engine::NextFrame();
    owner.reset();
}

Spawned DestroyAfterWaitUntil(std::unique_ptr<Application>& owner) {
    // Reading through the owner is valid because the wait is destroyed together with the
    // application: while the predicate is being tested, the pointer is not null.
    co_await Engine::WaitUntil([&owner] { return owner->FrameCount() >= 1; });
    owner.reset();
}

Spawned ParkUntilNextFrame(int& destroyed, Log& log) {
    // Counts the frame's end even though the coroutine is never meant to get past its wait.
    Sentinel sentinel{destroyed};
    co_await Engine::NextFrame();
    log.push_back("resumed");
}

Spawned ParkForGood(int& destroyed, Log& log) {
    Sentinel sentinel{destroyed};
    co_await Engine::WaitUntil([] { return false; });
    log.push_back("resumed");
}

// An application destroyed by what it runs, from every place that runs outside code: the call that
// ran it returns without touching the application again, the hooks and waits after that point never
// run, and the waits still parked are destroyed with it. Under ASan a single touch is an error.
TEST(ApplicationLifetime, DestroyedByWhatItRunsEndsTheCallThatRanIt) {
    using Owner = std::unique_ptr<Application>;
    // Parks what the case needs, then drives the application until it is gone.
    using Act = std::function<void(Owner&, Recorder& after, Log& log, int& destroyed)>;
    // Allows three frames although the application goes during the first, so a call that failed to
    // stop would run on into a destroyed object.
    const Act frames = [](Owner& owner, Recorder&, Log&, int&) { owner->RunFrames(3, 16); };
    struct Case {
        const char* where;
        const char* hook;  // of the Destroyer, or "" for none
        Act act;
    };
    const Case cases[] = {
        {"Start", "start", frames},
        {"FixedUpdate", "fixed", frames},
        {"Update", "update", frames},
        {"LateUpdate", "late", frames},
        {"Run", "update", [](Owner& owner, Recorder&, Log&, int&) { owner->Run(0); }},
        {"a quit inside a frame", "quit-in-frame", frames},
        {"a signal's quit at the end of a frame", "quit",
         [](Owner& owner, Recorder& after, Log&, int&) {
             // The signal arrives in Update, but the quit it causes comes at the end of the frame,
             // so the Destroyer's quit hook frees the application from inside Run.
             after.onUpdate = [] { std::raise(SIGTERM); };
             owner->Run(0);
         }},
        {"a quit between frames", "quit", [](Owner& owner, Recorder&, Log&, int&) { owner->Quit(); }},
        {"a focus change", "focus", [](Owner& owner, Recorder&, Log&, int&) { owner->SetFocus(false); }},
        // The wait parked behind the destroying one in the same frame's batch is not served.
        {"a NextFrame resumption", "",
         [&frames](Owner& owner, Recorder& after, Log& log, int& destroyed) {
             // Parked first, so it is resumed first and the wait parked next is still unserved
             // when the application goes.
             DestroyAfterNextFrame(owner);
             ParkUntilNextFrame(destroyed, log);
             frames(owner, after, log, destroyed);
             // Two frames went with the application: the permanently parked one, which every case
             // has, and the one behind the destroying wait.
             EXPECT_EQ(destroyed, 2);
             // Set back to what the shared check after each case expects.
             destroyed = 1;
         }},
        {"a WaitUntil resumption", "",
         [&frames](Owner& owner, Recorder& after, Log& log, int& destroyed) {
             DestroyAfterWaitUntil(owner);
             frames(owner, after, log, destroyed);
         }},
        {"a WaitUntil predicate", "",
         [&frames](Owner& owner, Recorder& after, Log& log, int& destroyed) {
             LogAfterWaitUntil(
                 log,
                 [&owner] {
                     // False at the co_await, where the frame count is 0; in frame 1 it destroys
                     // the application, and with it the wait this predicate belongs to. The false
                     // returned afterwards has no coroutine left to concern.
                     if (owner->FrameCount() >= 1) owner.reset();
                     return false;
                 },
                 "resumed");
             frames(owner, after, log, destroyed);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        Engine::ScopedManualClock clock{1000};
        Application* previous = &Application::Current();
        Log log;
        int destroyed = 0;
        auto owner = std::make_unique<Application>();
        // Has to precede the parking calls, as the waits go to whichever application is current.
        Application::SetCurrent(owner.get());
        Destroyer destroyer(c.hook, owner);
        Recorder after("after", log);
        // Registered ahead of the recorder, so in each phase the destruction comes before the
        // recorder's turn. Both behaviours live on the stack and outlive the application.
        owner->Add(destroyer);
        owner->Add(after);
        // Present in every case, so there is always a parked wait that must be destroyed along
        // with the application, whichever call ends it.
        ParkForGood(destroyed, log);
        c.act(owner, after, log, destroyed);
        EXPECT_EQ(owner, nullptr);
        EXPECT_EQ(destroyed, 1) << "the wait still parked goes with the application";
        EXPECT_EQ(std::count(log.begin(), log.end(), "resumed"), 0);
        // Destroying the current application must not leave a dangling pointer behind: the one
        // that was current before the case is current again.
        EXPECT_EQ(&Application::Current(), previous);
    }
}

}  // namespace
