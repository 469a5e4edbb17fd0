/*
 * Exercises how tasks, the coroutines awaiting them and cancellation tokens complete, fail and are
 * released, all on one thread. A typical test creates a pending task, starts coroutines that
 * suspend on it, then completes it and checks what ran inside that very call. AwaitInto turns an
 * outcome into text, and AddOne adds a link to a chain of awaits. Failures that nobody awaits go
 * to the static ETTask<>::ExceptionHandler, so the fixture subscribes for one test at a time.
 * Pools are static per result type, so pool counts are checked on types local to a test or against
 * a count taken beforehand.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/core/Action.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Object.h"
#include "runtime/task/CoroutineFrameAllocator.h"
#include "runtime/task/ETCancellationToken.h"
#include "runtime/task/ETTask.h"
#include "runtime/task/ETTaskCompleted.h"
#include "runtime/task/ETVoid.h"

namespace {

using ET::ETTask;
using ET::ETVoid;

// A type of its own, so that a check for TestError cannot be met by an exception the task library
// throws itself.
class TestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Returns the address of the exception object, for comparison only. Two results match only where
// rethrow_exception throws the stored object and not a copy of it. `e` must hold something derived
// from std::exception; anything else escapes.
const void* ExceptionObject(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& caught) {
        return &caught;
    }
}

// The text is copied into a string because what() points into the exception object.
std::string MessageOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& caught) {
        return caught.what();
    }
}

// Subscribes to ETTask<>::ExceptionHandler for the length of a test and records what arrives.
class ETTaskExceptionHandler : public ::testing::Test {
protected:
    // Two subscribers let a test see that a failure reaches each of them, not just the first.
    void SetUp() override {
        handles[0] = ETTask<>::ExceptionHandler.Add([this](std::exception_ptr e) { first.push_back(e); });
        handles[1] = ETTask<>::ExceptionHandler.Add([this](std::exception_ptr e) { second.push_back(e); });
    }
    // The handlers capture `this` and the handler list is static, so they must be removed before
    // the fixture is destroyed.
    void TearDown() override {
        for (auto handle : handles)
            ETTask<>::ExceptionHandler.Remove(handle);
    }

    std::array<ET::Multicast<std::exception_ptr>::Handle, 2> handles{};
    std::vector<std::exception_ptr> first;
    std::vector<std::exception_ptr> second;
};

// Awaits `task` and writes what it yields, or the failure's text, into `out`.
ETVoid AwaitInto(ETTask<int> task, std::string& out) {
    // `out` is a reference held in the coroutine frame, so the string must outlive the wait, and
    // it stays untouched while the task is pending. A failed task throws out of co_await and ends
    // up in the catch below.
    try {
        out = std::to_string(co_await task);
    } catch (const std::exception& e) {
        out = e.what();
    }
}

// There is no try here, so an exception thrown by co_await becomes the outcome of the returned
// task.
ETTask<int> AddOne(ETTask<int> task) {
    co_return co_await task + 1;
}

// ---------------------------------------------------------------------------------------------
// Awaiting and completing

TEST(ETTask, CompletedTaskIsReturnedAtOnceByAwait) {
    for (bool fromPool : {false, true}) {
        SCOPED_TRACE(fromPool ? "pooled" : "not pooled");
        ETTask<int> task = ETTask<int>::Create(fromPool);
        // The result is there before anyone awaits, so AwaitInto runs to its end without
        // suspending and `out` is filled when it returns.
        task.SetResult(7);
        std::string out;
        AwaitInto(task, out);
        EXPECT_EQ(out, "7");
    }

    bool continued = false;
    // The flag is a parameter and not a capture: parameters move into the coroutine frame, while
    // captures stay in the closure, here a temporary that is gone after the statement.
    [](bool& done) -> ETVoid {
        co_await ETTask<>::CompletedTask;
        done = true;
    }(continued);
    EXPECT_TRUE(continued);
}

TEST(ETTask, AwaiterResumesInsideSetResult) {
    std::vector<std::string> trace;
    ETTask<> task = ETTask<>::Create();
    [](ETTask<> awaited, std::vector<std::string>& log) -> ETVoid {
        log.push_back("waiting");
        co_await awaited;
        log.push_back("resumed");
    }(task, trace);

    trace.push_back("before SetResult");
    task.SetResult();
    trace.push_back("after SetResult");

    // "resumed" stands between the two SetResult entries because the awaiter continues on the
    // completer's stack and is not queued for later.
    EXPECT_EQ(trace, (std::vector<std::string>{"waiting", "before SetResult", "resumed", "after SetResult"}));
}

TEST(ETTask, ChainOfAwaitsCompletesWithinTheFirstSetResult) {
    ETTask<int> first = ETTask<int>::Create();
    ETTask<int> second = ETTask<int>::Create();
    std::string out;
    // first -> (coroutine) -> second -> (coroutine) -> AddOne -> AwaitInto
    [](ETTask<int> in, ETTask<int> next) -> ETVoid { next.SetResult(co_await in * 10); }(first, second);
    AwaitInto(AddOne(second), out);
    // Both coroutines have started and are suspended, so nothing has been written yet.
    EXPECT_EQ(out, "");

    // The value travels through the chain within this call: 4 * 10 = 40 completes `second`, AddOne
    // makes it 41 and AwaitInto writes "41".
    first.SetResult(4);

    EXPECT_EQ(out, "41");
    EXPECT_TRUE(second.IsCompleted());
}

TEST(ETTask, PlainCallbackAwaitsThroughOnCompleted) {
    ETTask<int> task = ETTask<int>::Create();
    int seen = 0;
    // A plain callback gets no value passed in; it fetches the result itself with GetResult, which
    // is allowed because the task is completed by then.
    task.OnCompleted(ET::Action::From([&] { seen = task.GetResult(); }));
    // A pending task takes one continuation. The second is refused and the first stays in place,
    // as `seen` shows after SetResult.
    EXPECT_THROW(task.UnsafeOnCompleted(ET::Action::From([] {})), ET::InvalidOperationException);
    task.SetResult(3);
    EXPECT_EQ(seen, 3);

    // Already completed: the continuation runs inside OnCompleted.
    bool ran = false;
    task.OnCompleted(ET::Action::From([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

// Logs its own destruction.
struct Noisy {
    std::vector<std::string>* log;
    const char* name;
    Noisy(std::vector<std::string>* l, const char* n) : log(l), name(n) {}
    // Writing out the copy constructor suppresses the implicit move, so every copy made on the way
    // logs its own destruction under the same name.
    Noisy(const Noisy& other) : log(other.log), name(other.name) {}
    ~Noisy() { log->push_back(std::string(name) + " destroyed"); }
};

TEST(ETTask, CoroutineFinishesBeforeItsAwaiterResumes) {
    std::vector<std::string> trace;
    ETTask<> gate = ETTask<>::Create();
    auto inner = [](ETTask<> wait, Noisy parameter) -> ETTask<int> {
        Noisy local(parameter.log, "local");
        co_await wait;
        co_return 5;
    };
    auto outer = [](ETTask<int> task, std::vector<std::string>& log) -> ETVoid {
        int value = co_await task;
        log.push_back("awaiter resumed with " + std::to_string(value));
    };
    {
        Noisy argument(&trace, "parameter");
        outer(inner(gate, argument), trace);
    }
    // Drops the entries of the argument and of copies that died while the coroutines started. What
    // is logged from here on comes from the objects living in the suspended frame.
    trace.clear();

    gate.SetResult();

    // The local dies at co_return and the parameter with the frame itself, both before the awaiter
    // runs. An awaiter can therefore rely on everything the coroutine held being released.
    EXPECT_EQ(trace,
              (std::vector<std::string>{"local destroyed", "parameter destroyed", "awaiter resumed with 5"}));
}

TEST(ETTask, AbandoningATaskDestroysTheCoroutinesWaitingOnIt) {
    std::vector<std::string> trace;
    ETTask<> gate = ETTask<>::Create();
    auto inner = [](ETTask<> wait, std::vector<std::string>& log) -> ETTask<int> {
        Noisy local(&log, "inner");
        co_await wait;
        log.push_back("inner resumed");
        co_return 1;
    };
    auto outer = [](ETTask<int> task, std::vector<std::string>& log) -> ETVoid {
        Noisy local(&log, "outer");
        co_await task;
        log.push_back("outer resumed");
    };
    // Leaves two suspended frames: the inner one waits on `gate`, the outer one on the task the
    // inner one would complete.
    outer(inner(gate, trace), trace);
    ETTask<> observed = ETTask<>::Create();
    // Gives this task an observer that is no coroutine of the test, so that abandoning is tried on
    // that kind as well.
    observed.Coroutine();

    // Destroying the inner frame abandons its own task in turn, which destroys the outer frame.
    // Hence the order "inner" then "outer" in the trace.
    gate.Abandon();
    observed.Abandon();

    // Both frames are gone (AddressSanitizer reports them otherwise) and neither resumed.
    EXPECT_EQ(trace, (std::vector<std::string>{"inner destroyed", "outer destroyed"}));
    // Completing a task after it was abandoned is accepted but wakes nobody, so the trace stays at
    // two entries.
    gate.SetResult();
    observed.SetException(std::make_exception_ptr(TestError("nobody listens")));
    EXPECT_EQ(trace.size(), 2u);
}

// A coroutine type that owns its frame, as a lazy task does: the object it returns destroys the frame.
struct OwnedFrame {
    // Serves only the compile-time check below; no coroutine of this type is started, so the
    // members just have to make it a valid promise.
    struct promise_type {
        OwnedFrame get_return_object() { return {std::coroutine_handle<promise_type>::from_promise(*this)}; }
        std::suspend_always initial_suspend() const noexcept { return {}; }
        std::suspend_always final_suspend() const noexcept { return {}; }
        void return_void() const noexcept {}
        void unhandled_exception() const noexcept {}
    };
    std::coroutine_handle<promise_type> frame;
};

// A requires expression looks at the declaration of await_suspend, not its body. The refusal must
// therefore be a constraint on the signature; a static_assert inside the function would leave the
// concept true.
template <class Promise>
concept CanAwaitATaskFrom = requires(ETTask<> task, std::coroutine_handle<Promise> awaiting) {
    task.await_suspend(awaiting);
};

// Abandoning a task destroys the coroutine that awaits it, so only coroutines whose frame nobody
// else owns may await one; a frame-owning coroutine type would otherwise be destroyed twice.
TEST(ETTask, OnlyCoroutinesThatOwnNoOneElsesFrameAwaitTasks) {
    static_assert(CanAwaitATaskFrom<ET::detail::ETTaskPromise<int>>);
    static_assert(CanAwaitATaskFrom<ET::detail::ETTaskPromise<void>>);
    static_assert(CanAwaitATaskFrom<ETVoid::promise_type>);
    static_assert(!CanAwaitATaskFrom<OwnedFrame::promise_type>);
    // A type-erased handle does not tell who owns the frame, so it is refused as well.
    static_assert(!CanAwaitATaskFrom<void>);
    // The checks above happen when the file is compiled; by the time the test runs there is
    // nothing left to do.
    SUCCEED();
}

TEST(ETTask, MoveOnlyResultPassesThroughAwait) {
    ETTask<> gate = ETTask<>::Create();
    auto make = [](ETTask<> wait) -> ETTask<std::unique_ptr<int>> {
        auto result = std::make_unique<int>(8);
        co_await wait;
        // co_return moves a local, so the pointer goes from the frame into the task and from there
        // through co_await into `into`. A copy at any step would not compile.
        co_return result;
    };
    std::unique_ptr<int> out;
    [](ETTask<std::unique_ptr<int>> task, std::unique_ptr<int>& into) -> ETVoid { into = co_await task; }(
                                                                          make(gate), out);

    gate.SetResult();

    ASSERT_NE(out, nullptr);
    EXPECT_EQ(*out, 8);
}

// ---------------------------------------------------------------------------------------------
// Failures

TEST(ETTask, SecondCompletionFailsAndKeepsTheFirstOutcome) {
    struct Case {
        const char* name;
        bool firstFails;
        bool secondFails;
    };
    // All four pairings are run because the check for an earlier completion has to hold in
    // SetResult and in SetException alike.
    const Case cases[] = {{"result, result", false, false},
                          {"result, exception", false, true},
                          {"exception, result", true, false},
                          {"exception, exception", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ETTask<int> task = ETTask<int>::Create();
        // The value marks which call an outcome came from: 1 or "failure 1" for the first
        // completion, 2 or "failure 2" for the second.
        auto complete = [&](bool fail, int value) {
            if (fail) {
                task.SetException(std::make_exception_ptr(TestError("failure " + std::to_string(value))));
            } else {
                task.SetResult(value);
            }
        };
        complete(c.firstFails, 1);
        try {
            complete(c.secondFails, 2);
            ADD_FAILURE() << "second completion did not fail";
        } catch (const ET::InvalidOperationException& e) {
            EXPECT_STREQ(e.what(), "TaskT_TransitionToFinal_AlreadyCompleted");
        }
        if (c.firstFails) {
            // Reading back the original outcome shows that the refused second call did not
            // overwrite it.
            try {
                task.GetResult();
                ADD_FAILURE() << "the first failure was lost";
            } catch (const TestError& e) {
                EXPECT_STREQ(e.what(), "failure 1");
            }
        } else {
            EXPECT_EQ(task.GetResult(), 1);
        }
    }
}

TEST(ETTask, GetResultWhilePendingFails) {
    const std::string message =
        "ETask does not allow call GetResult directly when task not completed. Please use 'await'.";
    // One pooled task without a result and one unpooled task with a result cover both forms of
    // GetResult.
    ETTask<> none = ETTask<>::Create(true);
    ETTask<std::string> text = ETTask<std::string>::Create();
    try {
        none.GetResult();
        ADD_FAILURE();
    } catch (const ET::NotSupportedException& e) {
        EXPECT_EQ(e.what(), message);
    }
    try {
        text.GetResult();
        ADD_FAILURE();
    } catch (const ET::NotSupportedException& e) {
        EXPECT_EQ(e.what(), message);
    }
    // Nothing changed: the tasks still complete normally.
    none.SetResult();
    text.SetResult("done");
    none.GetResult();
    EXPECT_EQ(text.GetResult(), "done");

    // A default-constructed task was not made by Create, and completing it is refused.
    EXPECT_THROW(ETTask<int>().SetResult(1), ET::InvalidOperationException);
}

TEST(ETTask, NonPooledTaskKeepsItsOutcome) {
    ETTask<std::string> text = ETTask<std::string>::Create();
    text.SetResult("kept");
    EXPECT_EQ(text.GetResult(), "kept");
    // Reading does not use up the result of an unpooled task: the second call returns the same
    // text.
    EXPECT_EQ(text.GetResult(), "kept");

    ETTask<int> failed = ETTask<int>::Create();
    failed.SetException(std::make_exception_ptr(TestError("once")));
    EXPECT_THROW(failed.GetResult(), TestError);
    // The exception was taken: nothing is left to throw.
    EXPECT_EQ(failed.GetResult(), 0);
    // Taking the exception does not turn the task back into a pending one, which would fail in
    // GetResult instead of giving 0.
    EXPECT_TRUE(failed.IsCompleted());
}

TEST(ETTask, AwaitRethrowsTheSameExceptionObject) {
    std::exception_ptr failure = std::make_exception_ptr(TestError("boom"));
    ETTask<int> source = ETTask<int>::Create();
    const void* caught = nullptr;
    // Through two coroutines: AddOne lets it escape, the outer one catches it.
    [](ETTask<int> task, const void*& where) -> ETVoid {
        try {
            co_await task;
        } catch (const TestError& e) {
            where = &e;
        }
    }(AddOne(source), caught);

    source.SetException(failure);

    // Equal addresses mean that the exception was handed on through AddOne's task and not copied
    // or rebuilt on the way.
    EXPECT_EQ(caught, ExceptionObject(failure));
}

TEST_F(ETTaskExceptionHandler, CoroutineFailureReachesEachHandlerOnce) {
    std::exception_ptr failure = std::make_exception_ptr(TestError("unobserved"));
    ETTask<int> task = ETTask<int>::Create(true);
    // Taken before Coroutine() so that the check after the failure can tell whether observing the
    // task allocated a coroutine frame.
    const uint64_t frames = ET::CoroutineFrameAllocator::Allocations();

    task.Coroutine();
    EXPECT_TRUE(first.empty());
    task.SetException(failure);

    EXPECT_EQ(ET::CoroutineFrameAllocator::Allocations(), frames);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    // Two exception_ptr values are equal only if they refer to the same exception object, so this
    // is stronger than comparing texts.
    EXPECT_EQ(first[0], failure);
    EXPECT_EQ(second[0], failure);

    // Success reaches nobody, and the result is taken, so the pooled task is recycled.
    struct Observed {};
    ETTask<Observed> succeeding = ETTask<Observed>::Create(true);
    succeeding.Coroutine();
    succeeding.SetResult(Observed{});
    // `Observed` is local to this test, so its pool starts empty and the one entry is the task
    // just finished.
    EXPECT_EQ(ETTask<Observed>::PoolCount(), 1u);
    EXPECT_EQ(first.size(), 1u);
}

TEST_F(ETTaskExceptionHandler, VoidCoroutineFailureReachesTheHandlerNotTheCaller) {
    ETTask<> gate = ETTask<>::Create();
    auto failing = [](ETTask<> wait, bool suspend) -> ETVoid {
        if (suspend) co_await wait;
        throw TestError(suspend ? "after resuming" : "before suspending");
    };

    // Nobody can await an ETVoid, so its exception goes to the handlers even though it is thrown
    // while this call is still on the stack.
    EXPECT_NO_THROW(failing(gate, false));
    EXPECT_NO_THROW(failing(gate, true));
    // The second coroutine resumes and throws inside this SetResult, yet the completer does not
    // see the exception.
    EXPECT_NO_THROW(gate.SetResult());

    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(MessageOf(first[0]), "before suspending");
    EXPECT_EQ(MessageOf(first[1]), "after resuming");
    EXPECT_EQ(second.size(), 2u);
}

TEST_F(ETTaskExceptionHandler, ThrowingContinuationOfAFinishedCoroutineIsReported) {
    ETTask<> gate = ETTask<>::Create();
    auto throwing = ET::Action::From([] { throw TestError("continuation"); });

    // Completed from plain code, the continuation's exception reaches the completer.
    ETTask<> plain = ETTask<>::Create();
    plain.OnCompleted(throwing);
    EXPECT_THROW(plain.SetResult(), TestError);

    // Completed by a finished coroutine, there is no caller left: it goes to the handler.
    ETTask<> coroutine = [](ETTask<> wait) -> ETTask<> { co_await wait; }(gate);
    coroutine.OnCompleted(throwing);
    // Completing `gate` resumes the coroutine, whose end completes its own task and runs the
    // throwing continuation, all inside this call.
    EXPECT_NO_THROW(gate.SetResult());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(MessageOf(first[0]), "continuation");
}

// ---------------------------------------------------------------------------------------------
// Pools

TEST(ETTask, PooledCoreIsReusedFirstInFirstOut) {
    // Copy-only, so taking the result leaves a copy in the core unless the core lets go of it.
    struct Payload {
        explicit Payload(std::shared_ptr<int> d = nullptr) : data(std::move(d)) {}
        Payload(const Payload&) = default;
        std::shared_ptr<int> data;
    };
    // The type is local to the test, so no other test can have filled this pool; the exact counts
    // below depend on that.
    ASSERT_EQ(ETTask<Payload>::PoolCount(), 0u);
    ETTask<Payload> a = ETTask<Payload>::Create(true);
    ETTask<Payload> b = ETTask<Payload>::Create(true);
    ASSERT_TRUE(a.Core()->FromPool());
    auto data = std::make_shared<int>(1);

    a.SetResult(Payload(data));
    b.SetException(std::make_exception_ptr(TestError("b")));
    // Reading the outcome of a pooled task is what returns its core, so `a` enters the pool before
    // `b`. A failure taken by GetResult counts as a read too.
    EXPECT_EQ(a.GetResult().data, data);
    EXPECT_THROW(b.GetResult(), TestError);
    EXPECT_EQ(ETTask<Payload>::PoolCount(), 2u);
    // The recycled core no longer holds the result.
    EXPECT_EQ(data.use_count(), 1);

    ETTask<Payload> again = ETTask<Payload>::Create(true);
    // `a` still refers to its recycled core, which makes the addresses comparable: the core
    // returned first is handed out first.
    EXPECT_EQ(again.Core(), a.Core());
    EXPECT_EQ(ETTask<Payload>::Create(true).Core(), b.Core());
    // The temporary above took the core of `b` and was dropped without being completed and read,
    // so that core did not go back.
    EXPECT_EQ(ETTask<Payload>::PoolCount(), 0u);
    // A reused core starts out pending, with no trace of its earlier result.
    EXPECT_FALSE(again.IsCompleted());
    EXPECT_THROW(again.GetResult(), ET::NotSupportedException);

    // A task made without the pool never enters it.
    ETTask<Payload> own = ETTask<Payload>::Create();
    own.SetResult(Payload());
    own.GetResult();
    EXPECT_EQ(ETTask<Payload>::PoolCount(), 0u);
}

TEST(ETTask, PoolIsEmptiedWhenItGrowsPastOneThousand) {
    struct Probe {};
    constexpr size_t Count = 1001;
    std::vector<ETTask<Probe>> tasks;
    std::set<const void*> cores;
    for (size_t i = 0; i < Count; ++i) {
        // No task is returned during this loop, so Create has nothing to reuse and the 1001 cores
        // are all different.
        tasks.push_back(ETTask<Probe>::Create(true));
        cores.insert(tasks.back().Core());
    }
    for (size_t i = 0; i < Count; ++i) {
        tasks[i].SetResult(Probe{});
        tasks[i].GetResult();
        // The count climbs to 1000 at i = 999. Returning one more would make 1001, and the pool is
        // emptied instead, so i = 1000 expects 0.
        ASSERT_EQ(ETTask<Probe>::PoolCount(), i + 1 < Count ? i + 1 : 0) << "after returning task " << i + 1;
    }
    // The handles keep the old cores alive, so a fresh core cannot reuse one of their addresses.
    ETTask<Probe> next = ETTask<Probe>::Create(true);
    EXPECT_EQ(cores.count(next.Core()), 0u);
    EXPECT_TRUE(next.Core()->FromPool());
}

TEST(ETTask, CoreFitsAnObjectSlot) {
    ETTask<bool> task = ETTask<bool>::Create(true);
    ET::ObjectRef slot = task.Core();

    // The handle rebuilt from the slot shares the core with `task`, so completing one completes
    // the other.
    ETTask<bool>::FromObject(slot).SetResult(true);

    EXPECT_TRUE(task.GetResult());
    // The core in the slot belongs to an ETTask<bool>, and the conversion checks that type instead
    // of trusting the caller.
    EXPECT_THROW(static_cast<void>(ETTask<int>::FromObject(slot)), ET::InvalidCastException);
}

TEST(ETTask, FinishedCoroutinesReuseTheirFrames) {
    auto cycle = [] {
        ETTask<int> gate = ETTask<int>::Create(true);
        std::string out;
        // Each cycle needs two coroutine frames, one for AddOne and one for AwaitInto.
        AwaitInto(AddOne(gate), out);
        gate.SetResult(1);
        return out;
    };
    // Warm-up: the first rounds fill the frame and task pools, so that the counters read next
    // describe the steady state.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(cycle(), "2");
    const uint64_t heap = ET::CoroutineFrameAllocator::HeapAllocations();
    const uint64_t frames = ET::CoroutineFrameAllocator::Allocations();
    const size_t pooled = ETTask<int>::PoolCount();

    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(cycle(), "2");

    // 100 cycles of two frames each are 200 allocations. With the heap count unchanged, all of
    // them were served by reused frames.
    EXPECT_EQ(ET::CoroutineFrameAllocator::Allocations(), frames + 200);
    EXPECT_EQ(ET::CoroutineFrameAllocator::HeapAllocations(), heap);
    EXPECT_EQ(ETTask<int>::PoolCount(), pooled);

    // A frame above the largest class comes from the heap and goes back to it.
    auto large = [](ETTask<> wait, size_t index) -> ETTask<int> {
        // The buffer alone is as large as the largest pooled size, so the frame around it must
        // exceed it. It is read after the co_await and therefore has to live in the frame.
        std::array<char, ET::CoroutineFrameAllocator::MaxPooledSize> buffer{};
        buffer[index] = 9;
        co_await wait;
        co_return buffer[index];
    };
    ETTask<> gate = ETTask<>::Create();
    ETTask<int> big = large(gate, ET::CoroutineFrameAllocator::MaxPooledSize - 1);
    EXPECT_EQ(ET::CoroutineFrameAllocator::HeapAllocations(), heap + 1);
    gate.SetResult();
    EXPECT_EQ(big.GetResult(), 9);
}

// ---------------------------------------------------------------------------------------------
// Cancellation token

struct Calls {
    int count = 0;
};
// Bind supplies only the state pointer; the two integers are part of the callback signature and
// are not used here.
void Count(Calls* calls, intptr_t, intptr_t) {
    ++calls->count;
}

TEST(ETCancellationToken, CancelRunsEachCallbackOnce) {
    auto token = ET::MakeRef<ET::ETCancellationToken>();
    Calls a, b, removed;
    token->Add(ET::Action::Bind<&Count>(&a));
    token->Add(ET::Action::Bind<&Count>(&b));
    token->Add(ET::Action::Bind<&Count>(&a));  // built anew from the same state: the same callback
    token->Add(ET::Action::Bind<&Count>(&removed));
    token->Remove(ET::Action::Bind<&Count>(&removed));
    EXPECT_FALSE(token->IsCancel());

    token->Cancel();
    EXPECT_TRUE(token->IsCancel());
    // A second Cancel must run nothing; otherwise the counts below would be 2.
    token->Cancel();

    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(removed.count, 0);
}

TEST(ETCancellationToken, CancelledTokenRefusesAddAndIgnoresRemove) {
    auto token = ET::MakeRef<ET::ETCancellationToken>();
    Calls calls;
    token->Cancel();

    EXPECT_THROW(token->Add(ET::Action::Bind<&Count>(&calls)), ET::InvalidOperationException);
    EXPECT_NO_THROW(token->Remove(ET::Action::Bind<&Count>(&calls)));
    token->Cancel();
    // The refused callback was not stored, so cancelling again finds nothing to run.
    EXPECT_EQ(calls.count, 0);
}

TEST(ETCancellationToken, CallbacksSeeTheTokenCancelled) {
    auto token = ET::MakeRef<ET::ETCancellationToken>();
    std::vector<bool> seen;
    ET::Action self;
    // The closure refers to `self` by reference, so it sees the finished Action when it runs
    // although `self` is still empty at this point.
    self = ET::Action::From([&] {
        seen.push_back(token->IsCancel());
        // Removing the callback that is being run must not disturb the token, which already counts
        // as cancelled.
        token->Remove(self);
    });
    token->Add(self);
    token->Cancel();
    EXPECT_EQ(seen, std::vector<bool>{true});

    // The last reference to a token may go while it runs its callbacks.
    auto released = ET::MakeRef<ET::ETCancellationToken>();
    // The callback clears the only reference while Cancel is still running, so the token has to
    // keep itself alive until Cancel returns.
    released->Add(ET::Action::From([&] { released = nullptr; }));
    released->Cancel();
    EXPECT_EQ(released, nullptr);
}

TEST(ETCancellationToken, ThrowingCallbackStopsTheRest) {
    auto token = ET::MakeRef<ET::ETCancellationToken>();
    std::vector<int> ran;
    for (int i = 0; i < 4; ++i) {
        // `i` is captured by value, so each callback records its own number; number 2 throws right
        // after recording itself.
        token->Add(ET::Action::From([&ran, i] {
            ran.push_back(i);
            if (i == 2) throw TestError("cancel failed");
        }));
    }

    EXPECT_THROW(token->Cancel(), TestError);

    // Whatever the order, nothing ran after the callback that threw.
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.back(), 2);
    EXPECT_TRUE(token->IsCancel());
    // The callbacks skipped by the failure are not made up for by a later Cancel: 2 remains the
    // last entry.
    EXPECT_NO_THROW(token->Cancel());
    EXPECT_EQ(ran.back(), 2);
}

}  // namespace
