#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "TimerFixture.h"
#include "runtime/core/ObjectPool.h"
#include "runtime/services/TimeHelper.h"
#include "runtime/task/ETCancellationToken.h"

namespace ET::Tests {

// One handler serves types 1 and 2, so the tests tell timers apart by label. A timer without a
// label is recorded as "null".
class RecordTimer final : public ATimer<Label> {
public:
    static AttributeList Attributes() {
        return DeclareAttributes<RecordTimer>(TimerAttribute(1), TimerAttribute(2));
    }
    void Run(Label* label) override { Trace().push_back(label ? label->Text : "null"); }
};
// The exception leaves the handler and cuts short the update that called it, which the tests use
// to see what happens to the timers after it.
class ThrowingTimer final : public ATimer<Label> {
public:
    static AttributeList Attributes() { return DeclareAttributes<ThrowingTimer>(TimerAttribute(3)); }
    void Run(Label*) override { throw InvalidOperationException("timer failed"); }
};
// Type 5 disposes the timer component from inside its handler, type 6 closes the whole runtime.
class ClosingTimer final : public ATimer<Label> {
public:
    static AttributeList Attributes() {
        return DeclareAttributes<ClosingTimer>(TimerAttribute(5), TimerAttribute(6));
    }
    void Run(Label* label) override {
        Trace().push_back("closing");
        // The label decides and not the type number, so a type 6 timer needs the text "close
        // game". Without a label only the component is disposed.
        if (label && label->Text == "close game") {
            Game::Close();
        } else {
            TimerComponent::Instance->Dispose();
        }
    }
};
// Type 9 does something random to the current component: removes a timer, adds one, or (rarely)
// disposes the component.
inline std::mt19937*& ChaosSource() {
    // Null except while the random test runs. A reference to the pointer is returned so that the
    // test can set and clear it.
    static std::mt19937* random = nullptr;
    return random;
}
class ChaosTimer final : public ATimer<Label> {
public:
    static AttributeList Attributes() { return DeclareAttributes<ChaosTimer>(TimerAttribute(9)); }
    void Run(Label*) override {
        TimerComponent* timers = TimerComponent::Instance;
        if (!timers || !ChaosSource()) return;
        std::mt19937& random = *ChaosSource();
        // Of eight draws two remove a timer, two add one and three do nothing. The remaining one
        // disposes the component once in ten, so about one run in eighty.
        switch (random() % 8) {
            case 0:
            case 1:
                if (timers->Children().size() > 0) {
                    // The pick may be the very timer whose handler is running. The id goes into a
                    // local because Remove sets its argument to zero.
                    int64_t id = timers->Children().at(random() % timers->Children().size()).first;
                    timers->Remove(id);
                }
                break;
            case 2:
            case 3:
                timers->NewOnceTimer(TimeHelper::ServerNow() + int64_t(random() % 50), 9);
                break;
            case 4:
                if (random() % 10 == 0) timers->Dispose();
                break;
            default:
                break;
        }
    }
};
// Claims type 4 without deriving from a timer class, which gives the component something to reject
// when it awakes.
class NotATimer final : public Object {
public:
    static AttributeList Attributes() { return DeclareAttributes<NotATimer>(TimerAttribute(4)); }
};

class TimerComponentTest : public TimerTest {
protected:
    void SetUp() override {
        TimerTest::SetUp();
        Start({&TypeOf<RecordTimer>(), &TypeOf<ThrowingTimer>(), &TypeOf<NotATimer>(),
               &TypeOf<ClosingTimer>(), &TypeOf<ChaosTimer>()});
    }
    static ObjectRef Named(std::string text) { return MakeRef<Label>(std::move(text)); }
};

TEST_F(TimerComponentTest, AwakeReportsHandlersThatAreNotTimers) {
    // Exactly one message, so the four real handlers were accepted.
    EXPECT_EQ(Errors(), std::vector<std::string>{"Timer Action NotATimer 需要继承 ITimer"});
    EXPECT_EQ(TimerComponent::Instance, timers.get());
}

TEST_F(TimerComponentTest, OnceTimersRunInDueOrderThenCreationOrder) {
    timers->NewOnceTimer(Now() + 100, 1, Named("b1"));
    timers->NewOnceTimer(Now() + 50, 2, Named("a"));
    timers->NewOnceTimer(Now() + 100, 1, Named("b2"));
    Frame(49);
    EXPECT_TRUE(Trace().empty());
    Frame(1);  // exactly due
    EXPECT_EQ(Trace(), std::vector<std::string>{"a"});
    // Now 250 ms in, both timers due at 100 are overdue and run in the order they were created.
    Frame(200);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"a", "b1", "b2"}));
    // MinTime keeps the due time of the last timers that ran, not the 250 ms the clock has
    // reached.
    EXPECT_EQ(timers->MinTime(), StartMs + 100);
}

// Many timers over a few due times, added in shuffled time order and fired over several updates:
// each update runs its due timers by time, and those of one time in the order they were added. The
// larger cases have thousands due in one update, some removed before they come up; the last spreads
// its due times over years, far wider than the short spans of a game's frame.
TEST_F(TimerComponentTest, ManyTimersOfEqualTimesKeepCreationOrder) {
    struct Case {
        int count;
        int64_t times;    // due times step, 2 * step, ... times * step
        int removeEvery;  // 0: none removed
        std::vector<int64_t> frames;
        int64_t step = 10;
    };
    const int64_t year = 365LL * 24 * 3600 * 1000;
    const Case cases[] = {
        {300, 6, 0, {15, 15, 15, 15, 15, 15, 15}},
        {5000, 6, 0, {35, 35}},
        {5000, 2000, 7, {10000, 5000, 6000}},
        {3000, 40, 5, {40 * year}, year},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Trace().clear();
        std::mt19937 random(7);
        std::vector<std::pair<int64_t, int>> expected;
        const int64_t start = Now();
        for (int i = 0; i < c.count; ++i) {
            int64_t due = c.step * int64_t(1 + random() % uint64_t(c.times));
            int64_t id = timers->NewOnceTimer(start + due, 1, Named(std::to_string(i)));
            if (c.removeEvery && i % c.removeEvery == 0) {
                timers->Remove(id);
            } else {
                expected.emplace_back(due, i);
            }
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (int64_t ms : c.frames)
            Frame(ms);
        std::vector<std::string> order;
        for (const auto& [due, i] : expected)
            order.push_back(std::to_string(i));
        EXPECT_EQ(Trace(), order);
        EXPECT_TRUE(timers->TimeId().empty());
    }
}

TEST_F(TimerComponentTest, OnceTimerInThePastWarnsAndRunsNextUpdate) {
    timers->NewOnceTimer(Now() - 5, 1, Named("late"));
    // The clock does not move between these statements, so Now() - 5 still equals the time that
    // was passed in.
    EXPECT_EQ(log.Messages(LogKind::Warning),
              std::vector<std::string>{"new once time too small: " + std::to_string(Now() - 5)});
    Frame();
    EXPECT_EQ(Trace(), std::vector<std::string>{"late"});
}

TEST_F(TimerComponentTest, RemoveClearsTheIdAndReportsWhetherATimerWent) {
    int64_t id = timers->NewOnceTimer(Now() + 10, 1, Named("x"));
    // Remove sets the variable it is given to zero, so a second variable is needed to try the same
    // id again.
    int64_t copy = id;
    EXPECT_TRUE(timers->Remove(id));
    EXPECT_EQ(id, 0);
    EXPECT_FALSE(timers->Remove(copy));
    EXPECT_EQ(copy, 0);
    // Passing the due time must not run the removed timer.
    Frame(20);
    EXPECT_TRUE(Trace().empty());

    // A once timer that has run is still a child until removed.
    int64_t ran = timers->NewOnceTimer(Now() + 10, 1, Named("ran"));
    Frame(10);
    EXPECT_TRUE(timers->Remove(ran));
}

// A removed timer leaves its entry in the schedule. When the pool hands its timer action out again
// for a new timer, that entry must not run the new timer early, nor a second time.
TEST_F(TimerComponentTest, EntriesOfRemovedTimersSkipTheTimerActionReusedFromThePool) {
    struct Case {
        const char* what;
        std::function<int64_t(TimerComponent&, int64_t)> start;
    };
    const Case cases[] = {
        {"once timer",
         [](TimerComponent& t, int64_t now) { return t.NewOnceTimer(now + 100, 1, Named("a")); }},
        {"repeated timer", [](TimerComponent& t, int64_t) { return t.NewRepeatedTimer(100, 1, Named("a")); }},
        {"frame timer", [](TimerComponent& t, int64_t) { return t.NewFrameTimer(1, Named("a")); }},
        {"wait", [](TimerComponent& t, int64_t) { return t.WaitAsync(100), t.Children().at(0).first; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPool::Instance().Dispose();  // the next timer action fetched is the one removed below
        Trace().clear();
        int64_t removed = c.start(*timers, Now());
        Entity* action = timers->GetChild<TimerAction>(removed);
        ASSERT_TRUE(timers->Remove(removed));
        int64_t reused = timers->NewOnceTimer(Now() + 500, 1, Named("b"));
        ASSERT_EQ(timers->GetChild<TimerAction>(reused), action);
        Frame(100);
        Frame(0);
        EXPECT_TRUE(Trace().empty());
        Frame(400);
        EXPECT_EQ(Trace(), std::vector<std::string>{"b"});
        EXPECT_TRUE(timers->Remove(reused));
    }
}

TEST_F(TimerComponentTest, RepeatedTimersAreCountedFromTheirLateStart) {
    // Clears the message about NotATimer that the start in SetUp has logged.
    log.Clear();
    EXPECT_EQ(timers->NewRepeatedTimer(99, 1, Named("r")), 0);
    EXPECT_EQ(Errors(), std::vector<std::string>{"time too small: 99"});
    int64_t id = timers->NewRepeatedTimer(1000, 1, Named("r"));
    EXPECT_NE(id, 0);

    // The next run is counted from the actual one: 1030 + 1000 = 2030. The clock then stands at
    // 2029, which is too early, and one more millisecond brings the second run.
    Frame(1030);  // runs 30 ms late
    EXPECT_EQ(Trace().size(), 1u);
    Frame(999);
    EXPECT_EQ(Trace().size(), 1u);
    Frame(1);
    EXPECT_EQ(Trace().size(), 2u);
    EXPECT_TRUE(timers->Remove(id));
}

TEST_F(TimerComponentTest, FrameTimersRunOnlyWhileATimedTimerIsPending) {
    timers->NewFrameTimer(1, Named("frame"));
    Frame(16);
    Frame(16);
    // With no timed timer pending the update returns before it gets to the frame timers.
    EXPECT_TRUE(Trace().empty());

    int64_t timed = timers->NewOnceTimer(Now() + 1000, 2, Named("timed"));
    Frame(16);
    Frame(16);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"frame", "frame"}));
    timers->Remove(timed);
    Frame(16);  // the stale entry of the removed timer still counts until it comes up
    EXPECT_EQ(Trace().size(), 3u);
}

TEST_F(TimerComponentTest, MissingHandlerAndThrowingHandler) {
    timers->NewOnceTimer(Now() + 10, 7, nullptr);
    timers->NewOnceTimer(Now() + 10, 3, nullptr);
    timers->NewOnceTimer(Now() + 10, 1, Named("after"));
    log.Clear();
    // All three are due and run in creation order: type 7 is reported and skipped, type 3 throws,
    // and "after" is not reached.
    Frame(10);
    EXPECT_EQ(Errors(), std::vector<std::string>{"not found timer action: 7"});
    EXPECT_EQ(Exceptions(), std::vector<std::string>{"ET.InvalidOperationException: timer failed"});
    EXPECT_TRUE(Trace().empty());  // the failure left this update
    Frame(10);
    EXPECT_TRUE(Trace().empty());  // no timed timer pending: the update returns at once
    timers->NewOnceTimer(Now() + 10, 1, Named("next"));
    Frame(10);
    // "after" was kept from the interrupted update and runs before "next", in the first update
    // that has a timed timer pending again.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"after", "next"}));
}

TEST_F(TimerComponentTest, WaitsCompleteWithTrueWhenTheirTimeHasPassed) {
    std::optional<bool> zero, full;
    Await(timers->WaitAsync(0), zero);
    EXPECT_EQ(zero, true);  // no yielding, no timer
    EXPECT_EQ(timers->Children().size(), 0u);

    Await(timers->WaitAsync(500), full);
    Frame(499);
    EXPECT_FALSE(full.has_value());
    Frame(1);
    EXPECT_EQ(full, true);
    // A finished wait removes its own timer, unlike a plain once timer, which stays a child until
    // it is removed.
    EXPECT_EQ(timers->Children().size(), 0u);
}

TEST_F(TimerComponentTest, CancelledWaitCompletesWithFalseInsideCancel) {
    auto token = MakeRef<ETCancellationToken>();
    std::optional<bool> outcome;
    Await(timers->WaitAsync(500, token), outcome);
    Frame(100);
    token->Cancel();
    EXPECT_EQ(outcome, false);
    EXPECT_EQ(timers->Children().size(), 0u);
    // Passes the original due time of 500; the cancelled wait must not be completed a second time.
    Frame(500);
    EXPECT_EQ(outcome, false);
}

TEST_F(TimerComponentTest, WaitOnACancelledTokenFails) {
    auto token = MakeRef<ETCancellationToken>();
    token->Cancel();
    ETTask<bool> wait = timers->WaitAsync(100, token);
    // The call itself does not throw; the token's refusal is stored in the returned task. It must
    // be completed here, since reading a pending task fails with a different exception.
    ASSERT_TRUE(wait.IsCompleted());
    EXPECT_THROW(wait.GetResult(), InvalidOperationException);
}

TEST_F(TimerComponentTest, WaitTillUsesTheTimeOfTheLastUpdate) {
    Frame(100);  // timeNow is read only while a timed timer is pending
    timers->NewOnceTimer(Now() + 1, 1, Named("keep"));
    Frame(10);
    int64_t lastUpdate = timers->TimeNow();
    // Moves the clock without an update, so TimeNow() stays 300 ms behind Now().
    clock->Advance(300);
    std::optional<bool> past, future;
    // A target equal to the time of the last update counts as already passed.
    Await(timers->WaitTillAsync(lastUpdate), past);
    EXPECT_EQ(past, true);
    Await(timers->WaitTillAsync(Now() + 50), future);
    EXPECT_FALSE(future.has_value());
    Frame(50);
    EXPECT_EQ(future, true);
}

TEST_F(TimerComponentTest, FrameWaitIsAOneMillisecondWait) {
    std::optional<bool> outcome;
    Await(timers->WaitFrameAsync(), outcome);
    // An update without any passage of time does not complete the wait.
    Frame(0);
    EXPECT_FALSE(outcome.has_value());
    Frame(1);
    EXPECT_EQ(outcome, true);
}

TEST_F(TimerComponentTest, DisposingTheComponentDropsPendingTimers) {
    std::optional<bool> outcome, cancellable;
    auto token = MakeRef<ETCancellationToken>();
    Await(timers->WaitAsync(100), outcome);
    Await(timers->WaitAsync(100, token), cancellable);
    timers->NewOnceTimer(Now() + 100, 1, Named("never"));
    timers->Dispose();
    timers = nullptr;  // the component is freed; its waits must not outlive it
    EXPECT_EQ(TimerComponent::Instance, nullptr);
    Frame(200);
    // The token outlives the component, so cancelling it now must neither reach the freed
    // component nor complete the dropped wait.
    token->Cancel();
    EXPECT_FALSE(outcome.has_value());
    EXPECT_FALSE(cancellable.has_value());
    EXPECT_TRUE(Trace().empty());
}

// A handler that disposes the component (or closes the game) ends the update: nothing else runs,
// and nothing is taken from the emptied queues.
TEST_F(TimerComponentTest, HandlerThatDisposesTheComponentEndsTheUpdate) {
    struct Case {
        const char* what;
        std::function<void(TimerComponent&, int64_t now)> arm;
        int64_t advance;
    };
    const Case cases[] = {
        {"frame timer",
         [](TimerComponent& t, int64_t now) {
             t.NewFrameTimer(5);
             t.NewFrameTimer(1, Named("after"));
             // Keeps a timed timer pending, without which the frame timers would not run at all.
             // It is far enough away not to fire in this frame.
             t.NewOnceTimer(now + 10000, 1, Named("later"));
         },
         1},
        {"once timer",
         [](TimerComponent& t, int64_t now) {
             t.NewOnceTimer(now + 10, 5);
             // Due at the same moment but created second, so it would run next if the update
             // carried on after the disposal.
             t.NewOnceTimer(now + 10, 1, Named("after"));
         },
         10},
        {"repeated timer",
         [](TimerComponent& t, int64_t now) {
             t.NewRepeatedTimer(100, 5);
             t.NewOnceTimer(now + 100, 1, Named("after"));
         },
         100},
        {"game closed from a once timer",
         [](TimerComponent& t, int64_t now) {
             t.NewOnceTimer(now + 10, 6, Named("close game"));
             t.NewOnceTimer(now + 10, 1, Named("after"));
         },
         10},
    };
    for (const Case& c : cases) {
        // The first case uses the component from SetUp; each later one finds it disposed by the
        // case before and starts a new one.
        if (!timers || timers->IsDisposed()) {
            Start({&TypeOf<RecordTimer>(), &TypeOf<ClosingTimer>(), &TypeOf<ChaosTimer>()});
        }
        Trace().clear();
        c.arm(*timers, Now());
        Frame(c.advance);
        EXPECT_EQ(Trace(), std::vector<std::string>{"closing"}) << c.what;
        // `timers` still holds a reference, so the disposed component can be asked about its
        // emptied queues.
        EXPECT_TRUE(timers->IsDisposed()) << c.what;
        EXPECT_EQ(timers->EveryFrameTimerCount(), 0u) << c.what;
        EXPECT_TRUE(timers->TimeId().empty()) << c.what;
        Frame(20000);  // nothing left to run
        EXPECT_EQ(Trace().size(), 1u) << c.what;
    }
}

// Counts the waits that ended, resumed or abandoned (their frames destroyed unresumed).
struct WaitCounter {
    int started = 0;
    int resumed = 0;
    int ended = 0;
};
inline ETVoid TrackWait(ETTask<bool> task, WaitCounter& counter) {
    // The destructor runs when the coroutine finishes and also when its frame is destroyed while
    // suspended, so `ended` counts both. `resumed` is reached only if co_await returns normally.
    struct End {
        WaitCounter& counter;
        ~End() { ++counter.ended; }
    } end{counter};
    co_await task;
    ++counter.resumed;
}

// A careless game: timers, waits and cancellations at random, with handlers that remove and add
// timers and now and then dispose the component. Every wait ends once, resumed or abandoned.
TEST_F(TimerComponentTest, RandomTimersAndWaitsEndEveryWaitOnce) {
    // The seed is fixed and std::mt19937 yields the same numbers everywhere, so a failing run can
    // be repeated.
    std::mt19937 random(1223);
    ChaosSource() = &random;
    WaitCounter waits;
    int components = 1;
    std::vector<Ref<ETCancellationToken>> tokens;
    for (int step = 0; step < 2000; ++step) {
        // A handler may have disposed the component in an earlier step, so a new one is added to
        // the scene, which is still there.
        if (!TimerComponent::Instance) {
            timers = Game::Scene()->AddComponent<TimerComponent>();
            ++components;
        }
        TimerComponent& t = *TimerComponent::Instance;
        switch (random() % 8) {
            case 0:
                t.NewOnceTimer(Now() + int64_t(random() % 100), 9);
                break;
            case 1:
                t.NewRepeatedTimer(100 + int64_t(random() % 100), 9);
                break;
            case 2:
                if (random() % 4 == 0) t.NewFrameTimer(9);
                break;
            case 3: {
                // About half of the waits can be cancelled. Each gets a fresh token, so no wait
                // begins on one that is already cancelled.
                Ref<ETCancellationToken> token = random() % 2 ? MakeRef<ETCancellationToken>() : nullptr;
                if (token) tokens.push_back(token);
                ++waits.started;
                TrackWait(t.WaitAsync(int64_t(random() % 100), token), waits);
                break;
            }
            case 4:
                // Cancelled tokens stay in the list and may be drawn again, which does nothing.
                if (!tokens.empty()) tokens[random() % tokens.size()]->Cancel();
                break;
            default:
                // Three of the eight draws move time, by 0 to 39 ms.
                Frame(int64_t(random() % 40));
                break;
        }
    }
    Game::Close();  // abandons the waits still pending
    // The generator is a local of this test, so the pointer must not be left behind for later
    // tests.
    ChaosSource() = nullptr;
    EXPECT_EQ(waits.ended, waits.started);
    // Guards against an empty success in which nearly all waits were merely abandoned.
    EXPECT_GT(waits.resumed, waits.started / 2);
    EXPECT_GT(components, 3);  // handlers disposed the component along the way
}

}  // namespace ET::Tests
