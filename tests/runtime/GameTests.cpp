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
        Trace().push_back("update at " + std::to_string(TimeInfo::Instance().FrameTime - StartMs));
    }
};

using GameTest = RuntimeTest;

TEST_F(GameTest, ProcessSceneIsMadeOnFirstRead) {
    Scene* scene = Game::Scene();
    EXPECT_EQ(scene->Zone(), 0);
    EXPECT_EQ(scene->SceneType(), SceneType::Process);
    EXPECT_EQ(scene->Name, "Process");
    EXPECT_EQ(scene->Id, scene->InstanceId());
    EXPECT_EQ(scene->Parent(), scene);
    EXPECT_EQ(scene->Domain(), scene);
    EXPECT_EQ(Game::Scene(), scene);
    auto n = std::to_string(scene->InstanceId());
    EXPECT_EQ(log.Messages(LogKind::Info),
              std::vector<std::string>{"scene create: Process Process " + n + " " + n + " 0"});
}

TEST_F(GameTest, DisposedSceneLogsInstanceIdZeroEveryTime) {
    Ref<Scene> scene = EntitySceneFactory::CreateScene(3, SceneType::Map, "map", Game::Scene());
    auto id = std::to_string(scene->Id);
    EXPECT_EQ(Game::Scene()->Get(scene->Id), scene.get());
    log.Clear();
    scene->Dispose();
    scene->Dispose();
    EXPECT_EQ(log.Messages(LogKind::Info),
              std::vector<std::string>(2, "scene dispose: Map map " + id + " 0 3"));
    EXPECT_EQ(Game::Scene()->Get(scene->Id), nullptr);
}

TEST_F(GameTest, SceneHelperReadsTheDomain) {
    Ref<Scene> zone = EntitySceneFactory::CreateScene(9, 9, 4, SceneType::Zone, "zone", nullptr);
    Ref<Entity> detached = MakeRef<FrameProbe>();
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
    EXPECT_THROW(EntitySceneFactory::CreateScene(50, 52, 1, SceneType::Map, "same id", process),
                 DuplicateKeyException);
    EXPECT_THROW(EntitySceneFactory::CreateScene(53, 51, 1, SceneType::Map, "same instance id", process),
                 DuplicateKeyException);
    EXPECT_EQ(EventSystem::Instance().Get(51), a.get());
    a->Dispose();
}

TEST_F(GameTest, UpdateRunsPostedActionsThenTheClockThenTheEntities) {
    Register({&TypeOf<FrameProbeUpdateSystem>()});
    Game::Scene()->AddChild<FrameProbe>();
    ThreadSynchronizationContext::Instance().PostNext([] { Trace().push_back("posted"); });
    Frame(40);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"posted", "update at 40"}));
}

TEST_F(GameTest, FrameFinishStopsAtAFailureAndKeepsTheList) {
    Game::FrameFinishCallback = {[] { Trace().push_back("first"); },
                                 [] { throw InvalidOperationException("second fails"); },
                                 [] { Trace().push_back("third"); }};
    EXPECT_THROW(Game::FrameFinish(), InvalidOperationException);
    EXPECT_EQ(Trace(), std::vector<std::string>{"first"});
    EXPECT_EQ(Game::FrameFinishCallback.size(), 3u);

    Game::FrameFinishCallback = {[] { Trace().push_back("only"); }};
    Game::FrameFinish();
    EXPECT_TRUE(Game::FrameFinishCallback.empty());

    Game::FrameFinishCallback = {[] { Game::FrameFinishCallback.push_back([] {}); }};
    EXPECT_THROW(Game::FrameFinish(), InvalidOperationException);
    Game::FrameFinishCallback.clear();
}

TEST_F(GameTest, CloseEndsTheRuntime) {
    Register({&TypeOf<FrameProbeUpdateSystem>()});
    Scene* before = Game::Scene();
    int64_t instanceId = before->InstanceId();
    auto probe = before->AddChild<FrameProbe>();
    EventSystem* system = &Game::EventSystem();

    Game::Close();
    EXPECT_TRUE(probe->IsDisposed());
    EXPECT_NE(&Game::EventSystem(), system);
    EXPECT_EQ(Game::EventSystem().GetTypes().size(), 0u);
    EXPECT_NE(Game::Scene()->InstanceId(), instanceId);
}

}  // namespace ET::Tests
