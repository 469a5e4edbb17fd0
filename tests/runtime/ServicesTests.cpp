// The main-thread synchronisation context and the clock services.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "ScopedTimeZone.h"
#include "engine/loop/Clock.h"
#include "runtime/core/Exceptions.h"
#include "runtime/services/ThreadSynchronizationContext.h"
#include "runtime/services/TimeHelper.h"
#include "runtime/services/TimeInfo.h"

namespace ET {

// Reads the offset, which is write-only for everyone else.
struct TimeInfoAccess {
    // Picks the overload without arguments; the tests set the offset through the one with an
    // argument and read it back here.
    static int64_t ServerMinusClientTime(const TimeInfo& info) { return info.ServerMinusClientTime(); }
};

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono;

using Tests::ScopedTimeZone;

// ---- ThreadSynchronizationContext ----

TEST(ThreadSynchronizationContext, PostOnOwningThreadRunsBeforeReturning) {
    // Built on the test's own thread, which makes that thread the owner: a Post from it runs
    // inline, while PostNext waits for Update.
    ThreadSynchronizationContext context;
    std::vector<int> ran;
    context.Post([&] { ran.push_back(1); });
    EXPECT_THAT(ran, ElementsAre(1));

    int state = 7;
    // This overload takes a plain function and a state pointer instead of a closure, so the state
    // must still be alive when the call is made.
    context.Post([](void* s) { *static_cast<int*>(s) += 1; }, &state);
    EXPECT_EQ(state, 8);

    // A Post that ran the action and queued it as well would show up here as a second 1.
    context.Update();
    EXPECT_THAT(ran, ElementsAre(1)) << "nothing was queued";
}

TEST(ThreadSynchronizationContext, InstanceBelongsToFirstUsersThread) {
    // The inline Post below works only if the thread running the tests was the first to ask for
    // the instance; a worker getting there earlier would leave `ran` false.
    auto& context = ThreadSynchronizationContext::Instance();
    EXPECT_EQ(&context, &ThreadSynchronizationContext::Instance());
    bool ran = false;
    context.Post([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(ThreadSynchronizationContext, PostNextWaitsForUpdate) {
    ThreadSynchronizationContext context;
    int runs = 0;
    context.PostNext([&] { ++runs; });
    EXPECT_EQ(runs, 0);
    context.Update();
    EXPECT_EQ(runs, 1);
    // A second Update with nothing new shows that the first one took the action off the queue.
    context.Update();
    EXPECT_EQ(runs, 1);
}

TEST(ThreadSynchronizationContext, UpdateRunsInOrderIncludingWhatActionsPost) {
    ThreadSynchronizationContext context;
    std::vector<std::string> ran;
    // While "a" runs, PostNext puts its action behind the already queued "b", but Post runs at
    // once. The same Update goes on to drain what was added during it, so "queued by a" comes last
    // rather than waiting for another call.
    context.PostNext([&] {
        ran.push_back("a");
        context.PostNext([&] { ran.push_back("queued by a"); });
        context.Post([&] { ran.push_back("posted by a"); });
    });
    context.PostNext([&] { ran.push_back("b"); });
    context.Update();
    EXPECT_THAT(ran, ElementsAre("a", "posted by a", "b", "queued by a"));
}

TEST(ThreadSynchronizationContext, ThrowingActionIsLoggedAndTheRestRun) {
    LogCapture log;
    ThreadSynchronizationContext context;
    std::vector<int> ran;
    context.PostNext([] { throw InvalidOperationException("first failure"); });
    context.PostNext([&] { ran.push_back(1); });
    // An int does not derive from std::exception, so this passes only if the context catches
    // exceptions of every type.
    context.PostNext([] { throw 42; });
    context.PostNext([&] { ran.push_back(2); });
    context.Update();
    EXPECT_THAT(ran, ElementsAre(1, 2));

    // An inline Post logs the failure too instead of throwing it at the caller, so the next Post
    // is reached.
    context.Post([] { throw std::runtime_error("posted failure"); });
    context.Post([&] { ran.push_back(3); });
    EXPECT_THAT(ran, ElementsAre(1, 2, 3));

    // Two failures come from Update and one from Post. Index 1 is the thrown int, which carries no
    // text to check.
    auto failures = log.Messages(LogKind::Exception);
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_THAT(failures[0], HasSubstr("first failure"));
    EXPECT_THAT(failures[2], HasSubstr("posted failure"));
}

TEST(ThreadSynchronizationContext, PostFromAnotherThreadRunsAtUpdateOnTheOwner) {
    ThreadSynchronizationContext context;
    std::vector<std::thread::id> ranOn;
    int state = 0;
    std::thread worker([&] {
        context.Post([&] { ranOn.push_back(std::this_thread::get_id()); });
        context.Post([](void* s) { *static_cast<int*>(s) = 5; }, &state);
    });
    // Joining first orders the worker's posts before the reads below, so `ranOn` and `state` need
    // no lock. Both are changed only by Update, on this thread.
    worker.join();
    EXPECT_TRUE(ranOn.empty());
    EXPECT_EQ(state, 0);

    context.Update();
    EXPECT_THAT(ranOn, ElementsAre(std::this_thread::get_id()));
    EXPECT_EQ(state, 5);
}

TEST(ThreadSynchronizationContext, ConcurrentPostersKeepEachThreadsOrder) {
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    ThreadSynchronizationContext context;
    // One list per worker, written only by the actions that Update runs on this thread, so the
    // vectors need no lock.
    std::vector<int> seen[threads];
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w) {
        // `w` is captured by value because the loop changes it while the worker is already
        // running.
        workers.emplace_back([&, w] {
            for (int i = 0; i < perThread; ++i)
                context.PostNext([&, w, i] { seen[w].push_back(i); });
        });
    }
    // With all workers joined, the 8000 actions are queued before the single Update. How the
    // threads interleave is left open; only the order within each thread is checked.
    for (auto& worker : workers)
        worker.join();
    context.Update();
    for (int w = 0; w < threads; ++w) {
        ASSERT_EQ(seen[w].size(), static_cast<size_t>(perThread));
        for (int i = 0; i < perThread; ++i)
            ASSERT_EQ(seen[w][i], i) << "thread " << w;
    }
}

// ---- TimeInfo ----

TEST(TimeInfo, FrameTimeIsTakenAtConstructionAndUpdate) {
    Engine::ScopedManualClock clock(1'000);
    TimeInfo info;
    EXPECT_EQ(info.FrameTime, 1'000);
    clock->Advance(250);
    // ClientNow reads the clock, 1'000 + 250, while ClientFrameTime keeps the value stored at
    // construction until Update is called.
    EXPECT_EQ(info.ClientNow(), 1'250);
    EXPECT_EQ(info.ClientFrameTime(), 1'000);
    info.Update();
    EXPECT_EQ(info.ClientFrameTime(), 1'250);
}

TEST(TimeInfo, ServerTimeIsClientTimePlusOffset) {
    Engine::ScopedManualClock clock(1'700'000'000'000);
    for (int64_t offset : {int64_t{0}, int64_t{5'000}, -TimeHelper::Hour * 2}) {
        TimeInfo info;
        info.ServerMinusClientTime(offset);
        EXPECT_EQ(TimeInfoAccess::ServerMinusClientTime(info), offset);
        EXPECT_EQ(info.ServerNow() - info.ClientNow(), offset);
        EXPECT_EQ(info.ServerFrameTime(), info.FrameTime + offset);
    }
}

TEST(TimeInfo, ServerFrameTimeChangesOnlyOnUpdate) {
    Engine::ScopedManualClock clock(10'000);
    TimeInfo info;
    info.ServerMinusClientTime(500);
    clock->Advance(3'000);
    // The frame time is still 10'000, so with the offset it gives 10'500, while ServerNow uses the
    // moved clock: 13'000 + 500.
    EXPECT_EQ(info.ServerFrameTime(), 10'500);
    EXPECT_EQ(info.ServerNow(), 13'500);
    info.Update();
    EXPECT_EQ(info.ServerFrameTime(), 13'500);
}

TEST(TimeInfo, DateTimesAreCountedFromTheZoneShiftedEpoch) {
    TimeInfo info;
    EXPECT_EQ(info.TimeZone(), 0);
    EXPECT_EQ(info.ToDateTime(0), TimeInfo::DateTime{});

    const sys_days newYear2020{year(2020) / January / 1};
    EXPECT_EQ(info.Transition(newYear2020), 1'577'836'800'000);

    info.TimeZone(8);
    EXPECT_EQ(info.TimeZone(), 8);
    EXPECT_EQ(info.ToDateTime(0), TimeInfo::DateTime{hours(8)});
    // In zone 8 the date is taken as local time, so the moment it names lies eight hours earlier:
    // 1'577'836'800'000 - 28'800'000 = 1'577'808'000'000.
    EXPECT_EQ(info.Transition(newYear2020), 1'577'836'800'000 - 8 * TimeHelper::Hour);
    for (int64_t ms :
         {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{1'700'000'000'123}, -TimeHelper::OneDay}) {
        // Going to a date and back must cancel the zone shift exactly, also for times before the
        // epoch such as -1.
        EXPECT_EQ(info.Transition(info.ToDateTime(ms)), ms) << ms;
    }
}

TEST(TimeInfo, TransitionTruncatesSubMillisecondsTowardZero) {
    TimeInfo info;
    const system_clock::time_point epoch{};
    EXPECT_EQ(info.Transition(epoch + microseconds(1'500)), 1);
    // Rounding down would give -2 here; dropping the fraction gives -1.
    EXPECT_EQ(info.Transition(epoch - microseconds(1'500)), -1);
}

TEST(TimeInfo, DisposeRetiresTheInstanceButKeepsItReadable) {
    Engine::ScopedManualClock clock(2'000);
    TimeInfo& before = TimeInfo::Instance();
    // The instance outlives single tests and may hold an older frame time, so it is brought to
    // 2'000 first.
    before.Update();

    TimeInfo local;
    local.Dispose();
    EXPECT_EQ(&TimeInfo::Instance(), &before) << "disposing another clock leaves the instance";

    before.Dispose();
    clock->Set(9'000);
    TimeInfo& after = TimeInfo::Instance();
    EXPECT_NE(&after, &before);
    // The replacement is built on demand and reads the clock at that point, while the disposed one
    // keeps its 2'000 and stays valid to read.
    EXPECT_EQ(after.FrameTime, 9'000);
    EXPECT_EQ(before.FrameTime, 2'000);
    EXPECT_EQ(&TimeInfo::Instance(), &after);
}

// ---- TimeHelper ----

TEST(TimeHelper, ClientNowSecondsTruncatesTowardZero) {
    struct Case {
        int64_t ms;
        int64_t seconds;
    };
    for (auto c : {Case{0, 0}, Case{999, 0}, Case{1'000, 1}, Case{1'999, 1}, Case{-1, 0}, Case{-999, 0},
                   Case{-1'000, -1}, Case{-1'999, -1}, Case{1'700'000'000'999, 1'700'000'000}}) {
        Engine::ScopedManualClock clock(c.ms);
        EXPECT_EQ(TimeHelper::ClientNowSeconds(), c.seconds) << c.ms;
    }
}

TEST(TimeHelper, ForwardsToTheProcessClock) {
    Engine::ScopedManualClock clock(50'000);
    TimeInfo& info = TimeInfo::Instance();
    info.Update();
    info.ServerMinusClientTime(700);
    clock->Advance(100);

    EXPECT_EQ(TimeHelper::ClientNow(), 50'100);
    EXPECT_EQ(TimeHelper::ServerNow(), 50'800);
    EXPECT_EQ(TimeHelper::ClientFrameTime(), 50'000);
    EXPECT_EQ(TimeHelper::ServerFrameTime(), 50'700);
    // The instance is shared with later tests, so the offset must go back to zero.
    info.ServerMinusClientTime(0);
}

TEST(TimeHelper, DateTimeNowIsTheLocalWallTime) {
    const int64_t now = 1'704'067'200'123;  // 2024-01-01 00:00:00.123 UTC
    Engine::ScopedManualClock clock(now);
    struct Case {
        const char* tz;
        int64_t offsetMs;
    };
    // A POSIX TZ text counts hours west of UTC, so the sign is reversed: "XYZ-3" is three hours
    // ahead and "XYZ+5" five hours behind.
    for (auto c :
         {Case{"UTC0", 0}, Case{"XYZ-3", 3 * TimeHelper::Hour}, Case{"XYZ+5", -5 * TimeHelper::Hour}}) {
        ScopedTimeZone zone(c.tz);
        EXPECT_EQ(TimeHelper::DateTimeNow().time_since_epoch(), milliseconds(now + c.offsetMs)) << c.tz;
    }
}

}  // namespace
}  // namespace ET
