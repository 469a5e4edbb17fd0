// Scene objects: behaviours on the frame loop, shown and hidden, kept across scene loads, and
// destroyed from inside their own hooks.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/ui/Scene.h"

namespace {

using namespace Engine;
using Journal = std::vector<std::string>;

class Recorder : public Behaviour {
public:
    Recorder(Journal& journal, std::string name) : journal(journal), name(std::move(name)) {}
    ~Recorder() override { journal.push_back(name + ".destroyed"); }
    void Start() override { journal.push_back(name + ".Start"); }
    void Update() override {
        journal.push_back(name + ".Update");
        if (onUpdate) onUpdate();
    }
    void OnApplicationQuit() override { journal.push_back(name + ".Quit"); }

    std::function<void()> onUpdate;

private:
    Journal& journal;
    std::string name;
};

class UiScenes : public testing::Test {
protected:
    ScopedManualClock clock;
    ScopedApplication app;
    Journal journal;
};

TEST_F(UiScenes, ObjectsKeptAcrossLoadsKeepTheirBehaviours) {
    SceneManager scenes("Init", *app);
    GameObject& launcher = scenes.CreateObject("MyInit");
    launcher.AddBehaviour<Recorder>(journal, "launcher");
    GameObject& loading = scenes.CreateObject("LoadingUI");
    loading.AddBehaviour<Recorder>(journal, "loading");
    scenes.DontDestroyOnLoad(launcher);
    EXPECT_EQ(launcher.GetScene(), &scenes.KeptScene());
    EXPECT_EQ(scenes.Find("MyInit"), &launcher);
    EXPECT_NE(launcher.GetBehaviour<Recorder>(), nullptr);

    app->RunFrame();
    EXPECT_EQ(journal, (Journal{"launcher.Start", "loading.Start", "launcher.Update", "loading.Update"}));
    journal.clear();

    scenes.LoadScene("Main");
    EXPECT_TRUE(loading.IsDestroyed());
    EXPECT_EQ(scenes.ActiveScene().Name(), "Main");
    EXPECT_EQ(scenes.Find("LoadingUI"), nullptr);
    EXPECT_EQ(app->BehaviourCount(), 2u) << "the sweeper and the launcher";
    app->RunFrame();
    EXPECT_EQ(journal, (Journal{"loading.destroyed", "launcher.Update"}));
    EXPECT_EQ(scenes.PendingDestroyCount(), 0u);

    // Hiding an object hides its widget tree; its behaviours still run.
    launcher.SetActive(false);
    EXPECT_FALSE(launcher.Ui().ActiveInHierarchy());
    journal.clear();
    app->RunFrame();
    EXPECT_EQ(journal, (Journal{"launcher.Update"}));
}

TEST_F(UiScenes, ABehaviourMayDestroyItsObjectOrLoadASceneFromItsHook) {
    SceneManager scenes("Init", *app);
    GameObject& self = scenes.CreateObject("self");
    auto& first = self.AddBehaviour<Recorder>(journal, "first");
    self.AddBehaviour<Recorder>(journal, "second");
    first.onUpdate = [&] { scenes.Destroy(self); };
    GameObject& other = scenes.CreateObject("other");
    auto& loader = other.AddBehaviour<Recorder>(journal, "loader");
    loader.onUpdate = [&] {
        scenes.LoadScene("Next");
        scenes.CreateObject("made-by-loader").AddBehaviour<Recorder>(journal, "made");
    };
    app->RunFrame();
    EXPECT_EQ(journal,
              (Journal{"first.Start", "second.Start", "loader.Start", "first.Update", "loader.Update"}))
        << "the second behaviour got no hook after its object was destroyed";
    EXPECT_THROW(self.AddBehaviour<Recorder>(journal, "late"), std::logic_error)
        << "destroyed, not yet freed";
    journal.clear();
    app->RunFrame();
    EXPECT_EQ(journal, (Journal{"made.Start", "second.destroyed", "first.destroyed", "loader.destroyed",
                                "made.Update"}));
}

TEST_F(UiScenes, ManagerTeardownFreesEverythingAndRefusesForeignObjects) {
    {
        SceneManager scenes("Init", *app);
        SceneManager others("Other", *app);
        GameObject& mine = scenes.CreateObject("mine");
        mine.AddBehaviour<Recorder>(journal, "mine");
        scenes.DontDestroyOnLoad(scenes.CreateObject("kept"));
        scenes.Destroy(scenes.CreateObject("pending"));
        EXPECT_THROW(others.Destroy(mine), std::logic_error);
        EXPECT_THROW(others.DontDestroyOnLoad(mine), std::logic_error);
        app->Quit();
    }
    EXPECT_EQ(journal, (Journal{"mine.Quit", "mine.destroyed"}));
    EXPECT_EQ(app->BehaviourCount(), 0u);
}

}  // namespace
