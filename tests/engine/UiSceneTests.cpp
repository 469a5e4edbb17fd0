// Scene objects: behaviours on the frame loop, shown and hidden, kept across scene loads, and
// destroyed from inside their own hooks.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/ui/Scene.h"
#include "engine/ui/TweenRunner.h"
#include "engine/ui/Widgets.h"

namespace {

using namespace Engine;
using Journal = std::vector<std::string>;

// All recorders of a test write into one journal, so the order of hooks across different objects
// can be compared as a single list.
class Recorder : public Behaviour {
public:
    Recorder(Journal& journal, std::string name) : journal(journal), name(std::move(name)) {}
    // Marks the moment the behaviour is really freed, which comes later than the call that
    // destroys its object.
    ~Recorder() override { journal.push_back(name + ".destroyed"); }
    void Start() override { journal.push_back(name + ".Start"); }
    // The entry is written before the callback runs, because the callback may destroy this
    // behaviour's own object.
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
    // Members die in reverse order: the journal first, then the application, then the clock.
    // Recorders write to the journal as they die, so each test keeps its SceneManager local and
    // gone before that.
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
    // Moves the object into the kept scene, where Find still reaches it by name.
    scenes.DontDestroyOnLoad(launcher);
    EXPECT_EQ(launcher.GetScene(), &scenes.KeptScene());
    EXPECT_EQ(scenes.Find("MyInit"), &launcher);
    EXPECT_NE(launcher.GetBehaviour<Recorder>(), nullptr);

    app->RunFrame();
    // Every Start comes before the first Update, each in the order of adding.
    EXPECT_EQ(journal, (Journal{"launcher.Start", "loading.Start", "launcher.Update", "loading.Update"}));
    journal.clear();

    scenes.LoadScene("Main");
    // The object is only marked so far and can still be asked; its memory goes during the next
    // frame.
    EXPECT_TRUE(loading.IsDestroyed());
    EXPECT_EQ(scenes.ActiveScene().Name(), "Main");
    EXPECT_EQ(scenes.Find("LoadingUI"), nullptr);
    EXPECT_EQ(app->BehaviourCount(), 2u) << "the sweeper and the launcher";
    app->RunFrame();
    // The launcher gets no second Start: a scene load does not restart what was kept.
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
    // The object is destroyed while its own Update is on the stack, so freeing has to wait until
    // the hook has returned.
    first.onUpdate = [&] { scenes.Destroy(self); };
    GameObject& other = scenes.CreateObject("other");
    auto& loader = other.AddBehaviour<Recorder>(journal, "loader");
    loader.onUpdate = [&] {
        // This destroys the loader's own object, yet the lambda, stored in that behaviour, must go
        // on running. The load comes first so that the new object belongs to "Next" and is not
        // swept away with "Init".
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
    // Starts run before the pending objects are freed, and updates after. Within an object the
    // behaviours go in reverse order of adding, so second precedes first.
    EXPECT_EQ(journal, (Journal{"made.Start", "second.destroyed", "first.destroyed", "loader.destroyed",
                                "made.Update"}));
}

TEST_F(UiScenes, ManagerTeardownFreesEverythingAndRefusesForeignObjects) {
    {
        SceneManager scenes("Init", *app);
        SceneManager others("Other", *app);
        GameObject& mine = scenes.CreateObject("mine");
        mine.AddBehaviour<Recorder>(journal, "mine");
        // Neither this object nor the pending one has a recorder, so the journal speaks of "mine"
        // alone.
        scenes.DontDestroyOnLoad(scenes.CreateObject("kept"));
        scenes.Destroy(scenes.CreateObject("pending"));
        // A refusal must leave the object as it was: "mine" still gets its Quit and is freed by
        // its own manager.
        EXPECT_THROW(others.Destroy(mine), std::logic_error);
        EXPECT_THROW(others.DontDestroyOnLoad(mine), std::logic_error);
        app->Quit();
    }
    // There is no Start entry because no frame ever ran.
    EXPECT_EQ(journal, (Journal{"mine.Quit", "mine.destroyed"}));
    EXPECT_EQ(app->BehaviourCount(), 0u);
}

// A careless game: hooks that destroy objects, load scenes, make objects with widgets and shake them,
// destroy widgets that tweens are moving, all at random. Objects are only ever reached by name.
class Chaos : public Behaviour {
public:
    // Every copy draws from the same generator, so one seed fixes the whole run, including what
    // behaviours made along the way do.
    Chaos(SceneManager& scenes, TweenRunner& runner, std::mt19937& random)
        : scenes(scenes), runner(runner), random(random) {}
    void Update() override {
        // Eight names make hits and duplicates common. "host" is never among them, so the runner
        // that all copies refer to cannot be destroyed from here.
        const std::string name = "o" + std::to_string(random() % 8);
        switch (random() % 6) {
            case 0:
                // The object found may be the one this behaviour sits on.
                if (GameObject* object = scenes.Find(name)) scenes.Destroy(*object);
                break;
            case 1:
                if (random() % 4 == 0) scenes.LoadScene("s" + std::to_string(random() % 3));
                break;
            case 2: {
                GameObject& made = scenes.CreateObject(name);
                auto& shaken = made.Ui().Add<Panel>("shaken");
                // Shakes last 0 to 199 ms, so many are still playing when their panel is
                // destroyed, and some have no length at all.
                runner.Play(
                    ShakeScaleTween::Create(shaken, static_cast<int64_t>(random() % 200), {1, 1, 1}, 3));
                // About half of the new objects act on their own from then on, so hooks also run
                // on objects made by hooks.
                if (random() % 2) made.AddBehaviour<Chaos>(scenes, runner, random);
                break;
            }
            case 3:
                if (GameObject* object = scenes.Find(name)) {
                    // Looked up afresh each time, since an earlier update may have destroyed the
                    // panel already.
                    if (Widget* shaken = object->Ui().Find("shaken")) shaken->Destroy();
                }
                break;
            case 4:
                if (GameObject* object = scenes.Find(name)) object->SetActive(!object->ActiveSelf());
                break;
            default:
                // A kept object outlives scene loads, so afterwards only a Destroy or the
                // manager's end removes it.
                if (GameObject* object = scenes.Find(name); object && random() % 3 == 0)
                    scenes.DontDestroyOnLoad(*object);
                break;
        }
    }

private:
    SceneManager& scenes;
    TweenRunner& runner;
    std::mt19937& random;
};

TEST_F(UiScenes, RandomOperationsFromHooksStaySound) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        // Declared before the manager and so destroyed after it, because the behaviours hold a
        // reference to it.
        std::mt19937 random(seed);
        SceneManager scenes("Init", *app);
        GameObject& host = scenes.CreateObject("host");
        // Without this the first scene load would take the host away, and with it the runner the
        // others still use.
        scenes.DontDestroyOnLoad(host);
        auto& runner = host.AddBehaviour<TweenRunner>();
        host.AddBehaviour<Chaos>(scenes, runner, random);
        // Frames advance the clock by 0 to 49 ms, so some pass with no time at all.
        for (int frame = 0; frame < 100; ++frame)
            app->RunFrames(1, static_cast<int64_t>(random() % 50));
    }
    EXPECT_EQ(app->BehaviourCount(), 0u) << "every behaviour went with its manager";
}

}  // namespace
