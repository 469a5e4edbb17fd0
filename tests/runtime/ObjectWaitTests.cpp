/*
 * Checks how an ObjectWait's waits end: by a result, a cancel, a time-out, disposal, or refusal at
 * the start. A test starts a wait through `AwaitResult`, which leaves the result in an optional
 * owned by the test, so an empty optional means the wait is still pending. The test then ends it
 * with `Notify`, `Cancel`, `Frame` or `Dispose` and reads the outcome straight after, since the
 * waiting coroutine resumes inside that call. The last test covers the delayed cancel of a token
 * in the same way.
 */
#include <gtest/gtest.h>

#include "TimerFixture.h"
#include "runtime/wait/ETCancelationTokenHelper.h"
#include "runtime/wait/ObjectWait.h"

namespace ET::Tests {

struct Loaded : IWaitType {
    int32_t Error = 0;
    int Value = 0;
};
struct Opened : IWaitType {
    int32_t Error = 0;
};

// `outcome` is a reference kept across the suspension, so the optional must outlive the wait; the
// task is taken by value and lives in the coroutine's frame.
template <class T>
ETVoid AwaitResult(ETTask<T> task, std::optional<T>& outcome) {
    outcome = co_await task;
}

class ObjectWaitTest : public TimerTest {
protected:
    void SetUp() override {
        TimerTest::SetUp();
        Start();
        wait = Game::Scene()->AddComponent<ObjectWait>();
    }
    // The reference keeps the object readable after `Dispose`, when the tests still look at `tcss`
    // and wait on it again.
    Ref<ObjectWait> wait;
};

TEST_F(ObjectWaitTest, NotifyDeliversTheResult) {
    std::optional<Loaded> outcome;
    AwaitResult(wait->Wait<Loaded>(), outcome);
    wait->Notify(Opened{});  // nothing pending for that class
    EXPECT_FALSE(outcome.has_value());
    // The leading `{}` initialises the `IWaitType` base; the fields of `Loaded` follow it.
    wait->Notify(Loaded{{}, WaitTypeError::Success, 42});
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->Error, WaitTypeError::Success);
    EXPECT_EQ(outcome->Value, 42);
    EXPECT_EQ(wait->tcss.size(), 0u);
}

TEST_F(ObjectWaitTest, SecondWaitForAPendingClassFails) {
    std::optional<Loaded> first;
    AwaitResult(wait->Wait<Loaded>(), first);
    // Kept as a task instead of going through `AwaitResult`: the refusal is stored in the task and
    // is thrown only by `GetResult`.
    ETTask<Loaded> second = wait->Wait<Loaded>();
    ASSERT_TRUE(second.IsCompleted());
    EXPECT_THROW(second.GetResult(), InvalidOperationException);
    // The refused wait must not have displaced the first one, which still receives its value.
    wait->Notify(Loaded{{}, 0, 1});
    EXPECT_EQ(first->Value, 1);
}

TEST_F(ObjectWaitTest, CancelledWaitEndsWithCancel) {
    auto token = MakeRef<ETCancellationToken>();
    std::optional<Loaded> outcome;
    AwaitResult(wait->Wait<Loaded>(token), outcome);
    token->Cancel();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->Error, WaitTypeError::Cancel);
}

// A token that is already cancelled refuses the wait's cancel action: the wait fails, and leaves
// nothing pending behind, so the next wait for the class works.
TEST_F(ObjectWaitTest, WaitRefusedByACancelledTokenLeavesNothingBehind) {
    auto cancelled = MakeRef<ETCancellationToken>();
    cancelled->Cancel();
    struct Case {
        const char* what;
        std::function<ETTask<Loaded>()> start;
    };
    const Case cases[] = {
        {"plain wait", [&] { return wait->Wait<Loaded>(cancelled); }},
        {"wait with a time-out", [&] { return wait->Wait<Loaded>(100, cancelled); }},
    };
    for (const Case& c : cases) {
        ETTask<Loaded> refused = c.start();
        ASSERT_TRUE(refused.IsCompleted()) << c.what;
        EXPECT_THROW(refused.GetResult(), InvalidOperationException) << c.what;
        EXPECT_EQ(wait->tcss.size(), 0u) << c.what;
        // The timed case must not leave its timer running for a wait that never began.
        EXPECT_EQ(timers->Children().size(), 0u) << c.what;

        std::optional<Loaded> next;
        AwaitResult(wait->Wait<Loaded>(), next);
        wait->Notify(Loaded{{}, WaitTypeError::Success, 5});
        ASSERT_TRUE(next.has_value()) << c.what;
        EXPECT_EQ(next->Value, 5) << c.what;
    }
}

TEST_F(ObjectWaitTest, TimeoutEndsTheWaitUnlessTheResultComesFirst) {
    std::optional<Loaded> late, early;
    AwaitResult(wait->Wait<Loaded>(100), late);
    Frame(99);
    EXPECT_FALSE(late.has_value());
    // 99 + 1 reaches the 100 asked for; one less left the wait pending.
    Frame(1);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->Error, WaitTypeError::Timeout);

    AwaitResult(wait->Wait<Loaded>(100), early);
    Frame(50);
    wait->Notify(Loaded{{}, 0, 7});
    EXPECT_EQ(early->Value, 7);
    EXPECT_EQ(timers->Children().size(), 0u);  // its timer is gone
    // Now 150 after the start, past the time-out of 100: the result already delivered must stay as
    // it was.
    Frame(100);
    EXPECT_EQ(early->Error, WaitTypeError::Success);
}

TEST_F(ObjectWaitTest, DisposeEndsEveryPendingWaitWithDestroy) {
    std::optional<Loaded> loaded;
    std::optional<Opened> opened;
    AwaitResult(wait->Wait<Loaded>(), loaded);
    AwaitResult(wait->Wait<Opened>(), opened);
    wait->Dispose();
    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(loaded->Error, WaitTypeError::Destroy);
    EXPECT_EQ(opened->Error, WaitTypeError::Destroy);
}

// Waiting on an ObjectWait that is gone (or going: from the code its destroy system resumes) ends at
// once with Destroy, so no wait is left that nothing can end.
TEST_F(ObjectWaitTest, WaitOnADisposedObjectWaitEndsWithDestroy) {
    std::optional<Loaded> first, again;
    // The lambda captures nothing and takes all it needs as parameters: these are kept in the
    // coroutine's frame, while captures would stay in the lambda object.
    auto retry = [](Ref<ObjectWait> self, std::optional<Loaded>& firstResult,
                    std::optional<Loaded>& againResult) -> ETVoid {
        firstResult = co_await self->Wait<Loaded>();
        // Reached from inside `Dispose`, when the first wait resumes with Destroy.
        againResult = co_await self->Wait<Loaded>();
    };
    retry(wait, first, again);
    wait->Dispose();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(first->Error, WaitTypeError::Destroy);
    EXPECT_EQ(again->Error, WaitTypeError::Destroy);
    EXPECT_EQ(wait->tcss.size(), 0u);

    std::optional<Opened> late;
    AwaitResult(wait->Wait<Opened>(100), late);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->Error, WaitTypeError::Destroy);
    EXPECT_EQ(timers->Children().size(), 0u);
}

TEST_F(ObjectWaitTest, CancelAfter) {
    auto now = MakeRef<ETCancellationToken>();
    ETTask<> zero = ETCancelationTokenHelper::CancelAfter(now, 0);
    EXPECT_TRUE(now->IsCancel());
    EXPECT_TRUE(zero.IsCompleted());

    ETTask<> again = ETCancelationTokenHelper::CancelAfter(now, 500);  // already cancelled: no timer
    EXPECT_TRUE(again.IsCompleted());
    EXPECT_EQ(timers->Children().size(), 0u);

    auto later = MakeRef<ETCancellationToken>();
    ETTask<> delayed = ETCancelationTokenHelper::CancelAfter(later, 200);
    Frame(199);
    EXPECT_FALSE(later->IsCancel());
    Frame(1);
    EXPECT_TRUE(later->IsCancel());
    EXPECT_TRUE(delayed.IsCompleted());
    // `GetResult` would throw if a task had failed, so these calls also check that cancelling an
    // already cancelled token is no error.
    zero.GetResult();
    again.GetResult();
    delayed.GetResult();
}

}  // namespace ET::Tests
