// The loading screen: its widget tree, its captions per language, the update display, the init
// animation on the frame clock, and an animation whose loading screen goes while it runs.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/ui/Scene.h"
#include "engine/ui/TerminalIo.h"
#include "engine/ui/TerminalView.h"
#include "launcher/HotFixUpdateStrHelper.h"
#include "launcher/LoadingUI.h"

namespace ET {
namespace {

using Lark::UpdateStatusCode;

// Holds one loading screen inside a real application and scene, on a clock that moves when a test
// advances it. The members are built in the order written and torn down in reverse, so the screen
// goes before the application and clock it runs on. SetUp runs after they are built, which means
// the language is chosen before the first frame but after the screen exists.
class LoadingScreen : public ::testing::Test {
protected:
    // The helper is one shared instance and some tests leave another language in it, so each test
    // starts again from language 0.
    void SetUp() override { HotFixUpdateStrHelper::Instance().Init(0); }

    Engine::ScopedManualClock clock{1'000'000};
    Engine::ScopedApplication app;
    // Kept by pointer so that a test can destroy the whole manager halfway through.
    std::unique_ptr<Engine::SceneManager> scenes = std::make_unique<Engine::SceneManager>("Init", *app);
    // This object and its LoadingUI belong to the manager; both references dangle once scenes is
    // reset.
    Engine::GameObject& object = scenes->CreateObject("LoadingUI");
    LoadingUI& ui = object.AddBehaviour<LoadingUI>(object);
};

TEST_F(LoadingScreen, BuildsItsTreeWithThePanelsHidden) {
    Engine::Panel& root = object.Ui();
    // Find takes a slash-separated path from the root. Comparing addresses shows that the widget
    // in the tree is the screen's own member and not a second one of the same name.
    EXPECT_EQ(root.Find("text"), &ui.text);
    EXPECT_EQ(root.Find("slider"), &ui.slider);
    EXPECT_EQ(root.Find("reroadGo/reroadButton"), &ui.reroadButton);
    EXPECT_EQ(root.Find("permision/inputFieldPassword"), &ui.inputFieldPassword);
    EXPECT_EQ(root.Find("reroadGo/reroadButton/buttonText"), &ui.buttonText);
    EXPECT_EQ(root.Find("reroadGo/errorTip"), &ui.errorTip);
    EXPECT_EQ(root.Find("permision/permisionError"), &ui.permisionError);
    EXPECT_EQ(root.Find("sellectServerGo/sellectServerConfirmButton"), &ui.sellectServerConfirmButton);

    EXPECT_TRUE(ui.text.ActiveInHierarchy());
    EXPECT_TRUE(ui.tipText.ActiveInHierarchy());
    EXPECT_TRUE(ui.slider.ActiveInHierarchy());
    // The casts give the braced list one element type. ActiveSelf is asked because permisionError
    // sits under the hidden permision panel, where ActiveInHierarchy would be false even if its
    // own flag were on.
    for (const Engine::Widget* hidden :
         {static_cast<Engine::Widget*>(&ui.reroadGo), static_cast<Engine::Widget*>(&ui.permision),
          static_cast<Engine::Widget*>(&ui.permisionError),
          static_cast<Engine::Widget*>(&ui.sellectServerGo)})
        EXPECT_FALSE(hidden->ActiveSelf()) << hidden->Name();

    // The selected index is the ServerMode value.
    EXPECT_EQ(ui.sellectServerDropdown.Options(), (std::vector<std::string>{"Outer", "Inner", "Debug"}));
    EXPECT_EQ(ui.sellectServerDropdown.Value(), 0);
    EXPECT_EQ(ui.inputFieldPassword.contentType, Engine::TextInput::ContentType::Password);
    EXPECT_EQ(ui.inputFieldAccount.contentType, Engine::TextInput::ContentType::Standard);
}

TEST_F(LoadingScreen, StartShowsTheFixedCaptionsOfThePlayersLanguage) {
    for (int32_t language = 0; language < 4; ++language) {
        SCOPED_TRACE(language);
        HotFixUpdateStrHelper& texts = HotFixUpdateStrHelper::Instance();
        texts.Init(language);
        // Each language gets a new screen, created after Init has switched the texts and given one
        // frame before its captions are read.
        Engine::GameObject& screen = scenes->CreateObject("LoadingUI" + std::to_string(language));
        LoadingUI& shown = screen.AddBehaviour<LoadingUI>(screen);
        app->RunFrame();
        EXPECT_EQ(shown.errorTip.text, texts.GetStr(13));
        EXPECT_EQ(shown.titleTip.text, texts.GetStr(14));
        EXPECT_EQ(shown.buttonText.text, texts.GetStr(15));
        EXPECT_EQ(shown.reroadButton.caption, texts.GetStr(15));
        // If the two strings were equal, a screen that swapped its error and title captions would
        // still pass.
        EXPECT_NE(texts.GetStr(13), texts.GetStr(14));
    }
}

TEST_F(LoadingScreen, ShowsTheLastReportOnlyWhileTheUpdateRuns) {
    app->RunFrame();
    ui.text.text = "owned by the start sequence";
    // SetUpdateMessage stores the three values and the accessors return them at once. The widgets
    // change in a frame, and then only while startUpdate is set.
    ui.SetUpdateMessage(0.4f, "12 MB", UpdateStatusCode::DOWNLOADING_RESOURCES);
    app->RunFrame();
    EXPECT_EQ(ui.text.text, "owned by the start sequence");  // stored, not drawn
    EXPECT_EQ(ui.slider.Value(), 0.0f);
    EXPECT_EQ(ui.CurrentProgress(), 0.4f);
    EXPECT_EQ(ui.Message(), "12 MB");
    EXPECT_EQ(ui.StatusCode(), UpdateStatusCode::DOWNLOADING_RESOURCES);

    ui.startUpdate = true;
    app->RunFrame();
    EXPECT_EQ(ui.text.text, "12 MB");
    EXPECT_FLOAT_EQ(ui.slider.Value(), 0.4f);
    EXPECT_EQ(ui.tipText.text, "Downloading resources...");

    // Every frame follows the latest report.
    ui.SetUpdateMessage(1.0f, "", UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES);
    app->RunFrame();
    EXPECT_EQ(ui.tipText.text, HotFixUpdateStrHelper::Instance().GetStr(10));
    EXPECT_EQ(ui.slider.Value(), 1.0f);

    // With the flag off, the frame leaves the widgets alone: the slider stays at 1.0 although the
    // late report says 0.1, and the tip keeps the text written here.
    ui.startUpdate = false;
    ui.tipText.text = HotFixUpdateStrHelper::Instance().GetStr(12);
    ui.SetUpdateMessage(0.1f, "late", UpdateStatusCode::CHECKING_RESOURCE_LIST);
    app->RunFrame();
    EXPECT_EQ(ui.tipText.text, HotFixUpdateStrHelper::Instance().GetStr(12));
    EXPECT_EQ(ui.slider.Value(), 1.0f);
}

// The animation writes its first value at once, then waits one step before each further value and
// once more after the last. Ending on 9.00% it has shown ten values, 0 to 9, and taken ten waits.
TEST_F(LoadingScreen, InitAnimationStepsEveryHalfSecondOfFrameTime) {
    app->RunFrame();
    ETTask<> anim = ui.PlayInitAnim();
    EXPECT_EQ(ui.text.text, "0.00%");
    EXPECT_EQ(ui.slider.Value(), 0.0f);
    for (int step = 1; step < LoadingUI::InitAnimSteps; ++step) {
        // One millisecond short of the step must change nothing; the single millisecond added
        // below completes it.
        clock->Advance(LoadingUI::InitAnimStepMs - 1);
        app->RunFrame();
        EXPECT_EQ(ui.text.text, std::to_string(step - 1) + ".00%");  // not yet
        clock->Advance(1);
        app->RunFrame();
        EXPECT_EQ(ui.text.text, std::to_string(step) + ".00%");
        EXPECT_FLOAT_EQ(ui.slider.Value(), step / 100.0f);
    }
    EXPECT_FALSE(anim.IsCompleted());  // the last step waits too
    clock->Advance(LoadingUI::InitAnimStepMs);
    app->RunFrame();
    ASSERT_TRUE(anim.IsCompleted());
    // GetResult throws the failure of a task that ended in one, so completion alone is not taken
    // as success.
    anim.GetResult();
    EXPECT_EQ(ui.text.text, "9.00%");
    EXPECT_FLOAT_EQ(ui.slider.Value(), 0.09f);
    EXPECT_EQ(app->PendingWaiterCount(), 0u);
}

TEST_F(LoadingScreen, AnimationEndsQuietlyWhenTheLoadingScreenGoes) {
    // Destroyed through its scene (freed at the next frame) and with its whole manager (freed at
    // once, widgets first): either way the animation neither resumes nor touches a widget.
    for (const bool wholeManager : {false, true}) {
        SCOPED_TRACE(wholeManager);
        // The pass that resets the manager has to come second, since both passes create their
        // screen through scenes and nothing can be created once it is gone.
        Engine::GameObject& screen = scenes->CreateObject("Doomed");
        LoadingUI& doomed = screen.AddBehaviour<LoadingUI>(screen);
        app->RunFrame();
        ETTask<> anim = doomed.PlayInitAnim();
        clock->Advance(LoadingUI::InitAnimStepMs);
        app->RunFrame();
        // Shows that the animation was really under way, with a wait pending, when its screen is
        // destroyed.
        EXPECT_EQ(doomed.text.text, "1.00%");
        if (wholeManager) {
            scenes.reset();
        } else {
            scenes->Destroy(screen);
        }
        // The pending wait must be gone right away, before another frame runs, also in the pass
        // where the screen itself is freed later.
        EXPECT_EQ(app->PendingWaiterCount(), 0u);
        // Nine waits were left of the ten, so twelve steps would be enough for a surviving
        // animation to finish.
        for (int i = 0; i < 12; ++i) {
            clock->Advance(LoadingUI::InitAnimStepMs);
            app->RunFrame();
        }
        // An abandoned animation stays incomplete for good, so code awaiting it would not continue
        // either.
        EXPECT_FALSE(anim.IsCompleted());
    }
}

TEST_F(LoadingScreen, IsTheGatesPanel) {
    // The gate sees the screen through this base class. The test writes by one side and reads by
    // the other, in both directions, to show that the fields are the same.
    PermisionPanel& panel = ui;
    panel.SetAccountText("alice");
    panel.SetPasswordText("s3cret");
    EXPECT_EQ(ui.inputFieldAccount.Text(), "alice");
    EXPECT_EQ(ui.inputFieldPassword.Text(), "s3cret");
    ui.inputFieldAccount.SetText("bob");
    EXPECT_EQ(panel.AccountText(), "bob");
    EXPECT_EQ(panel.PasswordText(), "s3cret");

    panel.SetPermisionVisible(true);
    EXPECT_TRUE(ui.permisionButton.CanOperate());
    // The error has its own flag, so showing the panel does not bring it up.
    EXPECT_FALSE(ui.permisionError.ActiveInHierarchy());
    panel.SetErrorVisible(true);
    EXPECT_TRUE(ui.permisionError.ActiveInHierarchy());
    panel.SetErrorScale({1.1f, 0.9f, 1.0f});
    EXPECT_EQ(ui.permisionError.localScale, (Engine::Vector3{1.1f, 0.9f, 1.0f}));
    panel.SetPermisionVisible(false);
    // The error lies under the permision panel, so hiding the panel takes it out of view without a
    // SetErrorVisible(false), and the button refuses a click.
    EXPECT_FALSE(ui.permisionError.ActiveInHierarchy());
    EXPECT_FALSE(ui.permisionButton.Click());
}

// A string in place of the terminal: every key comes from the test.
class StringTerminal final : public Engine::TerminalIo {
public:
    [[nodiscard]] bool Interactive() const override { return true; }
    void Write(std::string_view text) override { written += text; }
    // Hands over what was typed and leaves the buffer empty, so a key is delivered once.
    std::string ReadAvailable() override { return std::exchange(typed, {}); }
    std::string typed;
    std::string written;
};

// Mixes animations, reports, panel switches and keys in random order, then destroys the screen,
// possibly from inside a click on its own button. Apart from the waiter count nothing is compared:
// the point is that the run gets through. The fixed seed repeats the same sequence of random
// numbers.
TEST_F(LoadingScreen, RandomUseWithTheScreenDestroyedFromItsOwnButtonStaysSound) {
    std::mt19937 random(20261223);
    for (int round = 0; round < 20; ++round) {
        Engine::GameObject& screen = scenes->CreateObject("Random");
        LoadingUI& shown = screen.AddBehaviour<LoadingUI>(screen);
        StringTerminal terminal;
        // The view refers to the terminal, so the terminal is declared first and outlives it. The
        // application refers to the view in turn, which is why it is removed at the end of the
        // round.
        Engine::TerminalView view(screen.Ui(), terminal);
        app->Add(view);
        bool destroyed = false;
        // Two buttons and step 50 may all ask for this, and the flag lets the first one through.
        // After that the screen is freed, so the loop must not touch it again.
        const auto destroy = [&] {
            if (!destroyed) scenes->Destroy(screen);
            destroyed = true;
        };
        shown.permisionButton.onClick.AddListener(destroy);
        // The returned task is dropped, and nothing stops a second animation from starting while
        // one is still running.
        shown.reroadButton.onClick.AddListener([&] { (void)shown.PlayInitAnim(); });
        shown.sellectServerConfirmButton.onClick.AddListener(destroy);
        // Tab, Enter, space, right arrow, two letters, backspace and up arrow, as a terminal sends
        // them.
        const char* keys[] = {"\t", "\r", " ", "\x1b[C", "ab", "\x7f", "\x1b[A"};
        for (int step = 0; step < 60; ++step) {
            if (!destroyed) {
                // The default branch takes both 4 and 5, so a third of the draws type a key.
                switch (random() % 6) {
                    case 0:
                        (void)shown.PlayInitAnim();
                        break;
                    case 1:
                        // The progress runs from 0 to 1.19 and can thus pass 1; the status is
                        // drawn from 0 to 10.
                        shown.SetUpdateMessage(float(random() % 120) / 100, "m",
                                               UpdateStatusCode(random() % 11));
                        break;
                    case 2:
                        shown.startUpdate = !shown.startUpdate;
                        break;
                    case 3:
                        shown.SetPermisionVisible(random() % 2 == 0);
                        shown.reroadGo.SetActive(random() % 2 == 0);
                        shown.sellectServerGo.SetActive(random() % 2 == 0);
                        break;
                    default:
                        terminal.typed += keys[random() % std::size(keys)];
                        break;
                }
            }
            // Ends the screen if no button has. This step's frame and the nine after it run with
            // the screen gone, which gives leftover waits time to show up.
            if (step == 50) destroy();
            clock->Advance(int64_t(random() % 700));
            app->RunFrame();
        }
        EXPECT_EQ(app->PendingWaiterCount(), 0u);
        app->Remove(view);
    }
}

}  // namespace
}  // namespace ET
