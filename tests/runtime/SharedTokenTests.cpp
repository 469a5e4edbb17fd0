// Waits that share a cancellation token, whose resumed code tears the runtime down from inside the
// token's Cancel.

#include <gtest/gtest.h>

#include <functional>

#include "TimerFixture.h"
#include "runtime/wait/ObjectWait.h"

namespace ET::Tests {

struct Found : IWaitType {
    int32_t Error = 0;
};
struct Lost : IWaitType {
    int32_t Error = 0;
};

// Resumes inside the token's Cancel and ends the game from there.
template <class T>
ETVoid CloseWhenResumed(ETTask<T> wait, int& resumed) {
    co_await wait;
    ++resumed;
    Game::Close();
}

class SharedTokenTest : public TimerTest {};

// Two waits share a token; the first one resumed closes the game, which frees the object the second
// cancel action was bound to. That action does nothing; the second wait never resumes, and nothing
// it held leaks.
TEST_F(SharedTokenTest, CancelActionsOfAFreedObjectDoNothing) {
    struct Case {
        const char* what;
        std::function<void(Ref<ETCancellationToken>, int&)> start;
        int resumed;  // an object wait still pending ends with Destroy when the game closes
    };
    const Case cases[] = {
        {"timer waits",
         [&](Ref<ETCancellationToken> token, int& resumed) {
             Start();
             timers = nullptr;  // only the scene holds the component
             CloseWhenResumed(TimerComponent::Instance->WaitAsync(500, token), resumed);
             CloseWhenResumed(TimerComponent::Instance->WaitTillAsync(Now() + 800, token), resumed);
         },
         1},
        {"object waits",
         [&](Ref<ETCancellationToken> token, int& resumed) {
             Start();
             timers = nullptr;
             ObjectWait* wait = Game::Scene()->AddChild<ObjectWait>().get();
             CloseWhenResumed(wait->Wait<Found>(token), resumed);
             CloseWhenResumed(wait->Wait<Lost>(1000, token), resumed);
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto token = MakeRef<ETCancellationToken>();
        int resumed = 0;
        c.start(token, resumed);
        token->Cancel();
        EXPECT_EQ(resumed, c.resumed);
        EXPECT_EQ(TimerComponent::Instance, nullptr);
    }
    EXPECT_TRUE(Exceptions().empty());
}

}  // namespace ET::Tests
