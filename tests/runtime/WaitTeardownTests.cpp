// Waits whose runtime is torn down from an awkward place: from inside a token's Cancel (two waits
// share the token), and from inside the disposal of the entity that holds their timer component or
// object wait.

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

// Its destroy system closes the game while its holder is still disposing its other dependants.
class ClosingPart final : public Entity, public IAwake<>, public IDestroy {};
class ClosingPartDestroySystem final : public DestroySystem<ClosingPart> {
public:
    void Destroy(ClosingPart*) override { Game::Close(); }
};
class DyingHolder final : public Entity, public IAwake<> {};

// Counts the frames of the waiting code that are still alive (suspended).
inline int& WaitFrames() {
    static int frames = 0;
    return frames;
}
struct WaitFrame {
    WaitFrame() { ++WaitFrames(); }
    ~WaitFrame() { --WaitFrames(); }
};
template <class T>
ETVoid CountedWait(ETTask<T> wait, int& resumed) {
    WaitFrame frame;
    co_await wait;
    ++resumed;
}

class CloseWhileDisposingTest : public TimerTest {};

// The game closes while an entity is disposing its dependants: those it disposes afterwards still
// get their destroy systems, so a pending timer wait is freed (it never completes) and a pending
// object wait ends with Destroy; nothing is left suspended.
TEST_F(CloseWhileDisposingTest, DependantsDisposedAfterTheCloseStillEndTheirWaits) {
    struct Case {
        const char* what;
        std::function<void(Entity*, int&)> start;
        int resumed;
    };
    const Case cases[] = {
        {"timer wait",
         [](Entity* holder, int& resumed) {
             auto timers = holder->AddComponent<TimerComponent>();
             CountedWait(timers->WaitAsync(1000), resumed);
             CountedWait(timers->WaitTillAsync(timers->TimeNow() + 2000), resumed);
         },
         0},
        {"object wait",
         [](Entity* holder, int& resumed) {
             auto wait = holder->AddChild<ObjectWait>();
             CountedWait(wait->Wait<Found>(), resumed);
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Game::Close();
        Start({&TypeOf<ClosingPartDestroySystem>()});
        timers = nullptr;
        Ref<DyingHolder> holder = Game::Scene()->AddChild<DyingHolder>();
        holder->AddComponent<ClosingPart>();  // disposed first: components go before children
        int resumed = 0;
        c.start(holder.get(), resumed);
        ASSERT_EQ(WaitFrames(), c.resumed == 0 ? 2 : 1);
        EventSystem* before = &EventSystem::Instance();
        holder->Dispose();
        EXPECT_NE(&EventSystem::Instance(), before);  // the game was closed meanwhile
        EXPECT_EQ(resumed, c.resumed);
        EXPECT_EQ(WaitFrames(), 0);
        EXPECT_TRUE(holder->IsDisposed());
    }
}

}  // namespace ET::Tests
