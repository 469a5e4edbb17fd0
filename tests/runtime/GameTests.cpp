/*
 * Follows the game runtime from the first read of the process scene, through scene creation and
 * frame steps, to Game::Close. Systems report either to Trace() or through static references that
 * the fixture releases after each test. Close replaces the event system and the process scene, so
 * tests that look at the old ones fetch them before calling it. Reading Game::Scene() afterwards
 * makes a new process scene.
 */
#include <gtest/gtest.h>

#include "RuntimeFixture.h"
#include "runtime/game/Game.h"
#include "runtime/game/Scene.h"
#include "runtime/services/ThreadSynchronizationContext.h"

namespace ET::Tests {

class FrameProbe : public Entity, public IAwake<>, public IUpdate {};
class FrameProbeUpdateSystem final : public UpdateSystem<FrameProbe> {
public:
    void Update(FrameProbe*) override {
        // Measured from StartMs, so the text does not depend on the absolute clock: after
        // Frame(40) it reads "update at 40".
        Trace().push_back("update at " + std::to_string(TimeInfo::Instance().FrameTime - StartMs));
    }
};

// Its destroy system reads the process scene and leaves something behind on it, as game code does
// when it tears down.
class Lingering : public Entity, public IAwake<>, public IDestroy {};
class Echo : public Entity, public IAwake<> {};

// Holds an owning reference, so the scene seen during teardown can still be compared after Close
// has disposed it.
inline Ref<Scene>& SceneSeenByDestroy() {
    static Ref<Scene> seen;
    return seen;
}
inline Ref<Echo>& EchoLeftBehind() {
    static Ref<Echo> echo;
    return echo;
}

class LingeringDestroySystem final : public DestroySystem<Lingering> {
public:
    void Destroy(Lingering*) override {
        // Game::Scene() creates a scene when there is none, so this read would produce a second
        // process scene if Close forgot the old one too early.
        SceneSeenByDestroy() = Game::Scene();
        EchoLeftBehind() = Game::Scene()->AddChild<Echo>();
    }
};

class GameTest : public RuntimeTest {
protected:
    // The static references would otherwise carry entities over into the next test, so they are
    // released before the base class tears down.
    void TearDown() override {
        SceneSeenByDestroy() = nullptr;
        EchoLeftBehind() = nullptr;
        RuntimeTest::TearDown();
    }
};

TEST_F(GameTest, ProcessSceneIsMadeOnFirstRead) {
    Scene* scene = Game::Scene();
    EXPECT_EQ(scene->Zone(), 0);
    EXPECT_EQ(scene->SceneType(), SceneType::Process);
    EXPECT_EQ(scene->Name, "Process");
    EXPECT_EQ(scene->Id, scene->InstanceId());
    // The process scene is the root, so it is its own parent and its own domain.
    EXPECT_EQ(scene->Parent(), scene);
    EXPECT_EQ(scene->Domain(), scene);
    EXPECT_EQ(Game::Scene(), scene);
    auto n = std::to_string(scene->InstanceId());
    // The fields are scene type, name, id, instance id and zone. A single line also shows that the
    // repeated reads above created nothing more.
    EXPECT_EQ(log.Messages(LogKind::Info),
              std::vector<std::string>{"scene create: Process Process " + n + " " + n + " 0"});
}

TEST_F(GameTest, DisposedSceneLogsInstanceIdZeroEveryTime) {
    Ref<Scene> scene = EntitySceneFactory::CreateScene(3, SceneType::Map, "map", Game::Scene());
    auto id = std::to_string(scene->Id);
    EXPECT_EQ(Game::Scene()->Get(scene->Id), scene.get());
    log.Clear();
    scene->Dispose();
    // Disposing again is allowed and logs the same line once more; the reference held by the test
    // keeps the object readable.
    scene->Dispose();
    // The id survives disposal, but the instance id is already 0 when the first line is written.
    // The final 3 is the zone.
    EXPECT_EQ(log.Messages(LogKind::Info),
              std::vector<std::string>(2, "scene dispose: Map map " + id + " 0 3"));
    EXPECT_EQ(Game::Scene()->Get(scene->Id), nullptr);
}

TEST_F(GameTest, SceneHelperReadsTheDomain) {
    Ref<Scene> zone = EntitySceneFactory::CreateScene(9, 9, 4, SceneType::Zone, "zone", nullptr);
    Ref<Entity> detached = MakeRef<FrameProbe>();
    // An entity without a domain reports zone 0, which is also the process scene's zone; only the
    // null scene tells the two cases apart.
    EXPECT_EQ(SceneHelper::DomainZone(detached.get()), 0);
    EXPECT_EQ(SceneHelper::DomainScene(detached.get()), nullptr);
    auto probe = zone->AddChild<FrameProbe>();
    EXPECT_EQ(SceneHelper::DomainZone(probe.get()), 4);
    EXPECT_EQ(SceneHelper::DomainScene(probe.get()), zone.get());
    zone->Dispose();
}

TEST_F(GameTest, DuplicateScenesFail) {
    Scene* process = Game::Scene();
    Ref<Scene> a = EntitySceneFactory::CreateScene(50, 51, 1, SceneType::Map, "a", process);
    // Repeats id 50 under the same parent with a fresh instance id; the next attempt does the
    // opposite and reuses instance id 51.
    EXPECT_THROW(EntitySceneFactory::CreateScene(50, 52, 1, SceneType::Map, "same id", process),
                 DuplicateKeyException);
    EXPECT_THROW(EntitySceneFactory::CreateScene(53, 51, 1, SceneType::Map, "same instance id", process),
                 DuplicateKeyException);
    // The failed attempts must not have replaced the entry of the first scene.
    EXPECT_EQ(EventSystem::Instance().Get(51), a.get());
    a->Dispose();
}

TEST_F(GameTest, UpdateRunsPostedActionsThenTheClockThenTheEntities) {
    Register({&TypeOf<FrameProbeUpdateSystem>()});
    Game::Scene()->AddChild<FrameProbe>();
    ThreadSynchronizationContext::Instance().PostNext([] { Trace().push_back("posted"); });
    Frame(40);
    // A time of 40 rather than 0 shows that the clock moved before the entities were updated.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"posted", "update at 40"}));
}

TEST_F(GameTest, FrameFinishStopsAtAFailureAndKeepsTheList) {
    Game::FrameFinishCallback = {[] { Trace().push_back("first"); },
                                 [] { throw InvalidOperationException("second fails"); },
                                 [] { Trace().push_back("third"); }};
    // Unlike a failing update system, a failing callback passes its exception to the caller.
    // "third" never runs, and all three callbacks stay in the list.
    EXPECT_THROW(Game::FrameFinish(), InvalidOperationException);
    EXPECT_EQ(Trace(), std::vector<std::string>{"first"});
    EXPECT_EQ(Game::FrameFinishCallback.size(), 3u);

    Game::FrameFinishCallback = {[] { Trace().push_back("only"); }};
    Game::FrameFinish();
    EXPECT_TRUE(Game::FrameFinishCallback.empty());

    // The action that appends reallocates the list; it must stay alive until it returns. Its
    // captures are small, so they live inside the list's element.
    Game::FrameFinishCallback.clear();
    // Asks for the spare capacity to be dropped, so that the append made inside the callback has
    // to reallocate.
    Game::FrameFinishCallback.shrink_to_fit();
    Game::FrameFinishCallback.push_back([first = 7, second = 8] {
        Game::FrameFinishCallback.push_back([] {});
        // Reads the captures after the append, so "78" comes out only if the running callback
        // outlived the reallocation.
        Trace().push_back(std::to_string(first) + std::to_string(second));
    });
    try {
        Game::FrameFinish();
        ADD_FAILURE() << "no exception";
    } catch (const InvalidOperationException& e) {
        EXPECT_STREQ(e.what(), "Collection was modified; enumeration operation may not execute.");
    }
    EXPECT_EQ(Trace().back(), "78");
    // The running callback and the one it appended both remain, because a failed run does not
    // empty the list.
    EXPECT_EQ(Game::FrameFinishCallback.size(), 2u);
    Game::FrameFinishCallback.clear();
}

TEST_F(GameTest, CloseEndsTheRuntime) {
    Register({&TypeOf<FrameProbeUpdateSystem>()});
    Scene* before = Game::Scene();
    // The id is compared instead of the pointer, since a new scene could be allocated at the old
    // address.
    int64_t instanceId = before->InstanceId();
    auto probe = before->AddChild<FrameProbe>();
    EventSystem* system = &Game::EventSystem();

    Game::Close();
    EXPECT_TRUE(probe->IsDisposed());
    EXPECT_NE(&Game::EventSystem(), system);
    // The types registered above do not carry over to the new event system.
    EXPECT_EQ(Game::EventSystem().GetTypes().size(), 0u);
    EXPECT_NE(Game::Scene()->InstanceId(), instanceId);
}

// Close disposes the process scene before it forgets it: a destroy system that reads Game.Scene()
// meanwhile gets the scene being closed, and what it adds there is disposed with it.
TEST_F(GameTest, CloseDisposesTheProcessSceneBeforeForgettingIt) {
    Register({&TypeOf<LingeringDestroySystem>()});
    Ref<Scene> process = Game::Scene();
    process->AddChild<Lingering>();
    EventSystem* closing = &EventSystem::Instance();
    // Removes the creation line of the original process scene, so any "scene create" found below
    // was logged during Close.
    log.Clear();

    Game::Close();
    EXPECT_EQ(SceneSeenByDestroy().get(), process.get());
    // Stops the test on an empty reference, because the next line dereferences it.
    ASSERT_TRUE(EchoLeftBehind());
    EXPECT_TRUE(EchoLeftBehind()->IsDisposed());
    EXPECT_EQ(closing->EntityCount(), 0u);
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // prefix test.
    for (const std::string& line : log.Messages(LogKind::Info))
        EXPECT_EQ(line.rfind("scene create", 0), std::string::npos) << line;
}

}  // namespace ET::Tests
