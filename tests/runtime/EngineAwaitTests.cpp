// The runtime's task type awaiting the engine's frame awaitables.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/loop/FrameAwaiters.h"
#include "engine/loop/WhenAll.h"
#include "runtime/task/ETTask.h"

namespace ET::Tests {

// The body starts at the call, without being awaited. The name is taken by value because the
// coroutine reads it after suspending, when a temporary argument would be gone; trace is a
// reference and must outlive the task.
ETTask<int> CountFrames(int frames, std::vector<std::string>& trace, std::string name) {
    for (int i = 0; i < frames; ++i)
        co_await Engine::NextFrame();
    trace.push_back(name);
    co_return frames;
}

ETTask<> WaitForFlag(const bool& flag, std::vector<std::string>& trace) {
    co_await Engine::WaitUntil([&flag] { return flag; });
    trace.push_back("flag");
}

ETTask<> All(std::vector<ETTask<int>> tasks, std::vector<std::string>& trace) {
    co_await Engine::WhenAll(std::move(tasks));
    trace.push_back("all");
}

TEST(EngineAwaitables, TasksResumeAtTheFramesTheyWaitFor) {
    // Declared before the application, so the manual clock is in place first and is destroyed
    // after it.
    Engine::ScopedManualClock clock(1000);
    Engine::ScopedApplication app;
    std::vector<std::string> trace;
    bool flag = false;

    ETTask<int> two = CountFrames(2, trace, "two");
    ETTask<> waiting = WaitForFlag(flag, trace);
    ETTask<> all = All({CountFrames(1, trace, "one"), CountFrames(3, trace, "three")}, trace);

    app->RunFrames(1, 16);
    EXPECT_EQ(trace, std::vector<std::string>{"one"});
    flag = true;
    app->RunFrames(1, 16);
    // The flag was set between the frames, so the second frame both ends the two-frame count and
    // finds the condition true.
    EXPECT_EQ(trace, (std::vector<std::string>{"one", "two", "flag"}));
    EXPECT_EQ(two.GetResult(), 2);
    app->RunFrames(1, 16);
    // The slowest task decides: "one" ended two frames earlier, and "all" follows "three" within
    // the same frame.
    EXPECT_EQ(trace, (std::vector<std::string>{"one", "two", "flag", "three", "all"}));
    waiting.GetResult();
    all.GetResult();
}

TEST(EngineAwaitables, TasksStillParkedWhenTheApplicationGoesAreFreed) {
    std::vector<std::string> trace;
    // Task and trace live outside the block so they can still be examined once the application is
    // gone; one of the five frames has run by then.
    ETTask<int> never;
    {
        Engine::ScopedApplication app;
        never = CountFrames(5, trace, "never");
        app->RunFrames(1, 16);
    }
    EXPECT_FALSE(never.IsCompleted());
    EXPECT_TRUE(trace.empty());
}

ETTask<> ParkOn(Engine::WaitOwner& owner, std::vector<std::string>& trace) {
    co_await Engine::NextFrame(owner);
    trace.push_back("child");
}

ETTask<> AwaitChild(ETTask<> child, std::vector<std::string>& trace) {
    // The child is a by-value parameter, so the parent's coroutine owns it while waiting on it.
    co_await child;
    trace.push_back("parent");
}

ETTask<> RemoveAtNextFrame(Engine::Application& app, Engine::Behaviour& owner) {
    co_await Engine::NextFrame();
    app.Remove(owner);
}

TEST(EngineAwaitables, ATaskWhoseWaitEndsInTheFrameThatWouldResumeItIsFreedWithItsAwaiter) {
    Engine::ScopedManualClock clock(1000);
    Engine::ScopedApplication app;
    Engine::Behaviour owner;
    app->Add(owner);
    std::vector<std::string> trace;
    // Parked in this order, so the removal runs first in the frame and the child's entry comes after.
    ETTask<> remover = RemoveAtNextFrame(*app, owner);
    ETTask<> parent = AwaitChild(ParkOn(owner, trace), trace);
    // Three tasks but two waiters: the parent waits on its child, not on a frame.
    EXPECT_EQ(app->PendingWaiterCount(), 2u);

    // The first frame removes the owner before reaching the child's entry; the second shows that
    // nothing is resumed late.
    app->RunFrames(2, 16);

    EXPECT_TRUE(trace.empty()) << "the child ended with its owner and its parent with it";
    EXPECT_TRUE(remover.IsCompleted());
    EXPECT_FALSE(parent.IsCompleted());
    EXPECT_EQ(app->PendingWaiterCount(), 0u);
    EXPECT_EQ(owner.WaitCount(), 0u);
}

}  // namespace ET::Tests
