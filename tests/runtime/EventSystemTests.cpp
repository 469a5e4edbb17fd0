#include <gtest/gtest.h>

#include <algorithm>

#include "RuntimeFixture.h"
#include "runtime/entity/Entity.h"
#include "runtime/event/EventSystem.h"
#include "runtime/task/ETTask.h"

namespace ET::Tests {

class Ticker : public Entity, public IAwake<>, public IAwake<int>, public IUpdate {};
class Silent : public Entity, public IAwake<>, public IUpdate {};  // IUpdate, no system
class Unmarked : public Entity, public IAwake<> {};                // a system, no IUpdate
class Spawner : public Entity, public IAwake<>, public IUpdate {};
class Killer : public Entity, public IAwake<>, public IUpdate {};
class Faulty : public Entity, public IAwake<>, public IUpdate {};
class DerivedTicker : public Ticker {};
class Closer : public Entity, public IAwake<>, public IUpdate {};     // closes the game from its update
class Reentrant : public Entity, public IAwake<>, public IUpdate {};  // runs the passes from its update
class Reloadable : public Entity, public IAwake<>, public ILoad {
public:
    // Counts destructor runs, which tells freeing the object apart from disposing it. The counter
    // is not reset, so compare it with a value read beforehand.
    ~Reloadable() override { ++freed; }
    static inline int freed = 0;
};

struct Damage {
    int Amount;
};

// What the update systems see from outside.
inline Entity* victim = nullptr;
// Works once: the spawner's update clears it after adding the child.
inline Entity* spawnParent = nullptr;

class TickerAwakeSystem final : public AwakeSystem<Ticker> {
public:
    void Awake(Ticker* self) override { Trace().push_back("awake " + std::to_string(self->Id)); }
};
class TickerAwakeIntSystem final : public AwakeSystem<Ticker, int> {
public:
    void Awake(Ticker* self, int a) override {
        Trace().push_back("awake<int> " + std::to_string(self->Id) + " " + std::to_string(a));
    }
};
class TickerUpdateSystem final : public UpdateSystem<Ticker> {
public:
    void Update(Ticker* self) override { Trace().push_back("update " + std::to_string(self->Id)); }
};
class TickerSecondUpdateSystem final : public UpdateSystem<Ticker> {
public:
    void Update(Ticker* self) override { Trace().push_back("second " + std::to_string(self->Id)); }
};
class ReloadableLoadSystem final : public LoadSystem<Reloadable> {
public:
    void Load(Reloadable* self) override { Trace().push_back("load " + std::to_string(self->Id)); }
};
class UnmarkedUpdateSystem final : public UpdateSystem<Unmarked> {
public:
    // This line must stay out of every trace, because Unmarked lacks the IUpdate marker that would
    // queue it.
    void Update(Unmarked*) override { Trace().push_back("unmarked"); }
};
// Adds the newcomer (a Ticker with Id 100) to `spawnParent` once.
inline void SpawnOnce() {
    if (!spawnParent) return;
    spawnParent->AddChildWithId<Ticker>(100);
    spawnParent = nullptr;
}
class SpawnerUpdateSystem final : public UpdateSystem<Spawner> {
public:
    void Update(Spawner*) override {
        Trace().push_back("spawner");
        SpawnOnce();
    }
};
// Asks for an update pass, and a late-update pass, from inside the update pass, and spawns a
// newcomer on the way.
class ReentrantUpdateSystem final : public UpdateSystem<Reentrant> {
public:
    void Update(Reentrant*) override {
        Trace().push_back("reentrant");
        SpawnOnce();
        EventSystem::Instance().Update();
        EventSystem::Instance().LateUpdate();
    }
};
class KillerUpdateSystem final : public UpdateSystem<Killer> {
public:
    void Update(Killer*) override {
        Trace().push_back("killer");
        if (victim) victim->Dispose();
    }
};
class FaultyUpdateSystem final : public UpdateSystem<Faulty> {
public:
    void Update(Faulty*) override { throw InvalidOperationException("update failed"); }
};
class FaultyAfterSystem final : public UpdateSystem<Faulty> {
public:
    void Update(Faulty*) override { Trace().push_back("after faulty"); }
};

class DamageHandler final : public AEvent<Damage> {
protected:
    void Run(Damage d) override { Trace().push_back("damage " + std::to_string(d.Amount)); }
};
// Registered between two handlers that write to the trace, so "last" appears only if publishing
// goes on past the exception.
class FailingDamageHandler final : public AEvent<Damage> {
protected:
    void Run(Damage) override { throw InvalidOperationException("handler failed"); }
};
class LastDamageHandler final : public AEvent<Damage> {
protected:
    void Run(Damage d) override { Trace().push_back("last " + std::to_string(d.Amount)); }
};

// Completes when the test says so.
inline ETTask<> gate;
// Separate from gate so that the test can let the two async handlers finish one at a time.
inline ETTask<> brokenGate;

class SlowDamageHandler final : public AEventAsync<Damage> {
protected:
    // The part before co_await runs while PublishAsync is still starting handlers; "slow end"
    // follows only once gate is completed. The test therefore creates the gate before it
    // publishes.
    ETTask<> Run(Damage d) override {
        Trace().push_back("slow start " + std::to_string(d.Amount));
        co_await gate;
        Trace().push_back("slow end");
    }
};
class BrokenAsyncDamageHandler final : public AEventAsync<Damage> {
protected:
    ETTask<> Run(Damage) override {
        co_await brokenGate;
        throw InvalidOperationException("async handler failed");
    }
};

// Carries EventAttribute without being a handler.
class NotAHandler final : public Object {
public:
    static AttributeList Attributes() { return DeclareAttributes<NotAHandler>(EventAttribute{}); }
};

// Its first awake system rescans the modules, to none of its systems, while its awake systems run.
class Rescanner : public Entity, public IAwake<> {};
class RescannerAwakeSystem final : public AwakeSystem<Rescanner> {
public:
    void Awake(Rescanner*) override {
        Trace().push_back("rescan");
        EventSystem::Instance().Add(std::vector<const ET::Type*>{});
    }
};
class RescannerSecondAwakeSystem final : public AwakeSystem<Rescanner> {
public:
    void Awake(Rescanner*) override { Trace().push_back("second awake"); }
};

class CloserUpdateSystem final : public UpdateSystem<Closer> {
public:
    // Closes the game while the event system's own update pass is still on the call stack.
    void Update(Closer*) override { Game::Close(); }
};

// Systems that name another class than the one they are written for: the registry files them under
// the class they name, so the pass must cast for them.
class LendingUpdateSystem final : public UpdateSystem<Ticker> {
public:
    [[nodiscard]] const ET::Type& Type() const override { return TypeOf<DerivedTicker>(); }
    void Update(Ticker* self) override { Trace().push_back("lent " + std::to_string(self->Id)); }
};
class MisplacedUpdateSystem final : public UpdateSystem<Ticker> {
public:
    [[nodiscard]] const ET::Type& Type() const override { return TypeOf<Silent>(); }
    void Update(Ticker* self) override { Trace().push_back("misplaced " + std::to_string(self->Id)); }
};

class EventSystemTest : public RuntimeTest {
protected:
    // The order of this list matters, since the expected traces follow it. The number of systems
    // matters too, because RegistryQueries counts them.
    void SetUp() override {
        RuntimeTest::SetUp();
        Register({&TypeOf<TickerAwakeSystem>(), &TypeOf<TickerAwakeIntSystem>(),
                  &TypeOf<TickerUpdateSystem>(), &TypeOf<UnmarkedUpdateSystem>(),
                  &TypeOf<SpawnerUpdateSystem>(), &TypeOf<KillerUpdateSystem>(),
                  &TypeOf<FaultyUpdateSystem>(), &TypeOf<FaultyAfterSystem>(), &TypeOf<DamageHandler>(),
                  &TypeOf<FailingDamageHandler>(), &TypeOf<LastDamageHandler>()});
        scene = Game::Scene();
        victim = nullptr;
        spawnParent = nullptr;
    }
    // Runs one update pass on the event system alone. Clearing the trace first removes the awake
    // lines from the test's setup, so Trace() then covers just this pass.
    void Pass() {
        Trace().clear();
        EventSystem::Instance().Update();
    }
    Scene* scene = nullptr;
};

TEST_F(EventSystemTest, QueuesNeedBothTheMarkerAndASystem) {
    scene->AddChildWithId<Silent>(1);
    scene->AddChildWithId<Unmarked>(2);
    scene->AddChildWithId<Ticker>(3);
    scene->AddChildWithId<DerivedTicker>(4);  // systems of the base class do not serve it
    Pass();
    EXPECT_EQ(Trace(), std::vector<std::string>{"update 3"});
    // Only entity 3 meets both conditions, so the other three are not merely idle but absent from
    // the queue after the pass.
    EXPECT_EQ(EventSystem::Instance().QueueCount(TypeSystems::Queue::Update), 1u);
}

// The pass skips the cast only for a system written for the entity's own class. A system filed under
// a derived class still reaches it through the cast; one filed under an unrelated class fails the
// cast, which is logged, and the entity keeps its place.
TEST_F(EventSystemTest, SystemFiledUnderAnotherClassStillCasts) {
    Register({&TypeOf<TickerUpdateSystem>(), &TypeOf<LendingUpdateSystem>(), &TypeOf<MisplacedUpdateSystem>()});
    scene->AddChildWithId<Ticker>(1);
    scene->AddChildWithId<Silent>(2);
    scene->AddChildWithId<DerivedTicker>(3);
    for (int pass = 0; pass < 2; ++pass) {
        log.Clear();
        Pass();
        EXPECT_EQ(Trace(), (std::vector<std::string>{"update 1", "lent 3"}));
        ASSERT_EQ(Exceptions().size(), 1u);
        EXPECT_EQ(Exceptions()[0].rfind("ET.InvalidCastException: Unable to cast object of type ", 0), 0u)
            << Exceptions()[0];
    }
    EXPECT_EQ(EventSystem::Instance().QueueCount(TypeSystems::Queue::Update), 3u);
}

TEST_F(EventSystemTest, AwakeRunsOnlyTheSystemsOfItsArity) {
    auto ticker = scene->AddChildWithId<Ticker>(1);
    // Awakes the same entity a second time by hand; the argument list picks the system, so only
    // the int version answers with 7.
    EventSystem::Instance().Awake(ticker.get(), 7);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"awake 1", "awake<int> 1 7"}));
    Trace().clear();
    scene->AddChildWithId<Ticker>(2, 5);
    EXPECT_EQ(Trace(), std::vector<std::string>{"awake<int> 2 5"});
}

TEST_F(EventSystemTest, EntityCreatedDuringAPassRunsInThatPassAfterTheOthers) {
    scene->AddChildWithId<Spawner>(1);
    scene->AddChildWithId<Ticker>(2);
    spawnParent = scene;
    Pass();
    // The child's awake runs inside AddChildWithId, hence "awake 100" directly after "spawner".
    // Its queue entry goes behind entity 2, which the running pass still reaches.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"spawner", "awake 100", "update 2", "update 100"}));
    Pass();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"spawner", "update 2", "update 100"}));
}

// A pass asked for inside the running pass of the same queue does nothing: the running pass still
// reaches every entity once, the newcomer included, in registration order, and keeps them all.
TEST_F(EventSystemTest, PassAskedForInsideItsOwnPassRunsNoEntityTwice) {
    Register({&TypeOf<TickerAwakeSystem>(), &TypeOf<TickerUpdateSystem>(), &TypeOf<ReentrantUpdateSystem>()});
    scene->AddChildWithId<Ticker>(1);
    scene->AddChildWithId<Reentrant>(2);
    scene->AddChildWithId<Ticker>(3);
    spawnParent = scene;
    Pass();
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{"update 1", "reentrant", "awake 100", "update 3", "update 100"}));
    Pass();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"update 1", "reentrant", "update 3", "update 100"}));
    EXPECT_EQ(EventSystem::Instance().QueueCount(TypeSystems::Queue::Update), 4u);
}

TEST_F(EventSystemTest, EntityDisposedDuringAPassIsSkippedForGood) {
    scene->AddChildWithId<Ticker>(1);
    scene->AddChildWithId<Killer>(2);
    // Holding this reference keeps the object allocated after the killer disposes it, so the raw
    // pointer in victim stays valid.
    auto later = scene->AddChildWithId<Ticker>(3);
    victim = later.get();
    Pass();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"update 1", "killer"}));
    victim = nullptr;
    Pass();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"update 1", "killer"}));
    // Entities 1 and 2 remain; the entry of the disposed entity 3 is gone.
    EXPECT_EQ(EventSystem::Instance().QueueCount(TypeSystems::Queue::Update), 2u);
}

TEST_F(EventSystemTest, FailingSystemIsLoggedAndKeepsItsPlace) {
    scene->AddChildWithId<Faulty>(1);
    scene->AddChildWithId<Ticker>(2);
    // The second round shows that the failing entity is still queued and still ahead of entity 2.
    for (int pass = 0; pass < 2; ++pass) {
        // Logged exceptions add up, so without this the second round would find two of them.
        log.Clear();
        Pass();
        EXPECT_EQ(Trace(), (std::vector<std::string>{"after faulty", "update 2"}));
        EXPECT_EQ(Exceptions(), std::vector<std::string>{"ET.InvalidOperationException: update failed"});
    }
}

TEST_F(EventSystemTest, RescanKeepsQueuePlacesAndUsesTheNewSystemsNextPass) {
    scene->AddChildWithId<Ticker>(1);
    scene->AddChildWithId<Ticker>(2);
    Register({&TypeOf<TickerUpdateSystem>(), &TypeOf<TickerSecondUpdateSystem>()});
    Pass();
    // Both systems run for entity 1 before entity 2 has its turn: the pass goes by entity, not by
    // system. The order 1, 2 dates from before the second Register call.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"update 1", "second 1", "update 2", "second 2"}));
}

// A new entity's awake systems come from the lists found when it registered; a rescan by one of them
// leaves the others to run from the lists it replaced, and the next new entity sees the new ones.
TEST_F(EventSystemTest, RescanFromAnAwakeSystemLetsTheOthersRunFromTheOldLists) {
    auto holder = scene->AddChild<Unmarked>();
    const std::function<Ref<Entity>(bool)> adds[] = {
        [&](bool pooled) -> Ref<Entity> { return scene->AddChild<Rescanner>(pooled); },
        [&](bool pooled) -> Ref<Entity> { return holder->AddComponent<Rescanner>(pooled); },
    };
    for (const auto& add : adds) {
        for (bool pooled : {false, true}) {
            Register({&TypeOf<RescannerAwakeSystem>(), &TypeOf<RescannerSecondAwakeSystem>()});
            Trace().clear();
            add(pooled)->Dispose();
            add(pooled)->Dispose();
            EXPECT_EQ(Trace(), (std::vector<std::string>{"rescan", "second awake"})) << pooled;
        }
    }
}

TEST_F(EventSystemTest, LoadQueueRunsOnLoadAndKeepsNothingAlive) {
    Register({&TypeOf<ReloadableLoadSystem>()});
    auto kept = scene->AddChildWithId<Reloadable>(1);
    int freedBefore = Reloadable::freed;
    // The returned reference lasts only until the end of this statement. If the load queue shared
    // ownership, the destructor would not have run by the next line.
    scene->AddChildWithId<Reloadable>(2)->Dispose();
    EXPECT_EQ(Reloadable::freed, freedBefore + 1);  // freed while its load entry still waits
    EventSystem::Instance().Load();
    EXPECT_EQ(Trace(), std::vector<std::string>{"load 1"});
    // Entity 1 keeps its place for a later load, while the entry of the freed entity 2 has been
    // dropped.
    EXPECT_EQ(EventSystem::Instance().QueueCount(TypeSystems::Queue::Load), 1u);
}

TEST_F(EventSystemTest, PublishReachesEveryHandlerInOrder) {
    EventSystem::Instance().Publish(Damage{3});
    EXPECT_EQ(Trace(), (std::vector<std::string>{"damage 3", "last 3"}));
    // The handler's exception ends up in the log and does not reach the caller of Publish.
    EXPECT_EQ(Exceptions(), std::vector<std::string>{"ET.InvalidOperationException: handler failed"});
}

TEST_F(EventSystemTest, PublishAsyncCompletesWhenEveryAsyncHandlerHas) {
    Register({&TypeOf<DamageHandler>(), &TypeOf<SlowDamageHandler>(), &TypeOf<BrokenAsyncDamageHandler>(),
              &TypeOf<LastDamageHandler>()});
    gate = ETTask<>::Create();
    brokenGate = ETTask<>::Create();
    ETTask<> published = EventSystem::Instance().PublishAsync(Damage{5});
    // Plain and async handlers share one registration order, and "last 5" does not wait for the
    // suspended handlers before it.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"damage 5", "slow start 5", "last 5"}));
    EXPECT_FALSE(published.IsCompleted());

    gate.SetResult();
    // One of the two async handlers is done, but the other still waits on brokenGate.
    EXPECT_FALSE(published.IsCompleted());
    // Resumes the handler that then throws; a failed handler counts as finished, so the published
    // task completes.
    brokenGate.SetResult();
    EXPECT_TRUE(published.IsCompleted());
    // Must not throw, because the handler's exception was logged instead of being stored in the
    // published task.
    published.GetResult();
    EXPECT_EQ(Trace().back(), "slow end");
    EXPECT_EQ(Exceptions(), std::vector<std::string>{"ET.InvalidOperationException: async handler failed"});
    gate = ETTask<>();
    brokenGate = ETTask<>();
}

TEST_F(EventSystemTest, RegistryQueries) {
    const auto& none = EventSystem::Instance().GetTypes(TypeOf<TimerAttribute>());
    EXPECT_TRUE(none.empty());
    // Of the eleven types registered in SetUp, eight are systems and three are event handlers.
    // Adding a system there changes this number.
    EXPECT_EQ(EventSystem::Instance().GetTypes(TypeOf<ObjectSystemAttribute>()).size(), 8u);
    EXPECT_EQ(&EventSystem::Instance().GetType("ET.Tests.TickerUpdateSystem"), &TypeOf<TickerUpdateSystem>());
    // An unknown type name throws, whereas an attribute without types gives an empty result.
    EXPECT_THROW((void)EventSystem::Instance().GetType("ET.Tests.Missing"), KeyNotFoundException);
}

TEST_F(EventSystemTest, HandlerClassThatIsNotAnEventStopsTheScan) {
    try {
        Register({&TypeOf<DamageHandler>(), &TypeOf<NotAHandler>()});
        FAIL() << "no exception";
    } catch (const Exception& e) {
        // The message ends in the bare class name, unlike the dotted full name that GetType takes.
        EXPECT_EQ(std::string(e.what()), "type not is AEvent: NotAHandler");
    }
}

TEST_F(EventSystemTest, StatisticsText) {
    Register({});
    scene->AddChildWithId<Ticker>(1);
    scene->AddChildWithId<Ticker>(2);
    scene->AddChildWithId<Ticker>(3);
    scene->AddChildWithId<Silent>(4);
    // Classes with a single entity are left out, which is why neither Silent nor the process
    // scene's class appears.
    EXPECT_EQ(EventSystem::Instance().ToString(),
              "not set parent type: \nnot set domain type: \nEntity Count: \n\tTicker: 3\n");
}

// Classes are listed in the order their first entity registered, whatever its instance id: scenes
// with explicit small ids come after the entities that registered before them.
TEST_F(EventSystemTest, StatisticsFollowRegistrationOrder) {
    Register({});
    auto a = scene->AddChild<Silent>();
    auto b = scene->AddChild<Silent>();
    // Explicit ids below every generated one.
    const int64_t low = std::min(a->InstanceId(), b->InstanceId()) - 10;
    Ref<Scene> first = EntitySceneFactory::CreateScene(low, low, 1, SceneType::Map, "first", nullptr);
    // Both entities must move out of the process scene before it is disposed below, or they would
    // be disposed with it.
    first->AddChild(a.get());
    first->AddChild(b.get());
    // Leaves exactly two scenes to count, both registered after the Silent entities. With the
    // process scene alive the count would be 3.
    scene->Dispose();
    Ref<Scene> second =
        EntitySceneFactory::CreateScene(low + 1, low + 1, 1, SceneType::Map, "second", nullptr);
    EXPECT_EQ(EventSystem::Instance().ToString(),
              "not set parent type: \nnot set domain type: \nEntity Count: \n\tSilent: 2\n\tScene: 2\n");
    first->Dispose();
    second->Dispose();
}

// Game.Close from an update system: the retired event system drops its queued entries when the
// pass ends, so it keeps no entity alive.
TEST_F(EventSystemTest, CloseDuringAPassLeavesNothingQueued) {
    Register({&TypeOf<TickerUpdateSystem>(), &TypeOf<CloserUpdateSystem>()});
    auto ticker = scene->AddChild<Ticker>();
    scene->AddChild<Closer>();
    // Taken before the pass, since Close puts another event system in its place and the checks are
    // about the retired one.
    EventSystem* closing = &EventSystem::Instance();
    Pass();
    EXPECT_TRUE(ticker->IsDisposed());
    // The local variable is the only owner left; neither the queue nor the parent scene still
    // holds the entity.
    EXPECT_EQ(ticker->RefCount(), 1);
    EXPECT_EQ(closing->QueueCount(TypeSystems::Queue::Update), 0u);
}

// Entities that outlive Close (a root scene of the game's own) leave the retired system's index
// when they are disposed, so it never points at a freed entity.
TEST_F(EventSystemTest, EntitiesLeaveTheRetiredIndexWhenDisposed) {
    // Created without a parent, so it is not below the process scene and Close does not dispose
    // it.
    Ref<Scene> zone = EntitySceneFactory::CreateScene(4, SceneType::Zone, "zone", nullptr);
    auto ticker = zone->AddChild<Ticker>();
    // Saved now because disposing resets the instance id, and the reference itself is dropped
    // before the last lookup.
    int64_t tickerId = ticker->InstanceId();
    EventSystem* retired = &EventSystem::Instance();
    Game::Close();
    EXPECT_EQ(retired->Get(tickerId), ticker.get());

    zone->Dispose();
    // Giving up the test's own references matters here: a leftover index entry would now point at
    // a freed object.
    zone = nullptr;
    ticker = nullptr;
    EXPECT_EQ(retired->Get(tickerId), nullptr);
    EXPECT_EQ(retired->EntityCount(), 0u);
    EXPECT_EQ(retired->ToString(), "not set parent type: \nnot set domain type: \nEntity Count: \n");
}

TEST_F(EventSystemTest, ModulesAreScannedInTheOrderTheyWereFirstAdded) {
    // Static so that the modules outlive the test body, as a type hands out a pointer to its
    // module through DefiningModule().
    static Module first("Tests.First", [](ModuleBuilder& types) { types.Add<TickerUpdateSystem>(); });
    static Module second("Tests.Second", [](ModuleBuilder& types) { types.Add<TickerSecondUpdateSystem>(); });
    // Added in the reverse of their declaration order, and the expected trace follows the adding:
    // "second 1" before "update 1".
    EventSystem::Instance().Add(second);
    EventSystem::Instance().Add(first);
    scene->AddChildWithId<Ticker>(1);
    Pass();
    EXPECT_EQ(Trace(), (std::vector<std::string>{"second 1", "update 1"}));
    EXPECT_EQ(TypeOf<TickerSecondUpdateSystem>().DefiningModule(), &second);
}

}  // namespace ET::Tests
