// The headless widgets: the tree and its visibility, the checked values, and the handlers, including
// handlers that hide, disable or destroy the widget that called them.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/ui/DebugOverlay.h"
#include "engine/ui/Widgets.h"

namespace {

using namespace Engine;

// A path is a slash-separated chain of names relative to the widget that is asked, while a widget
// counts as shown when its own flag and those of its ancestors are set.
TEST(UiWidgets, TreeFindsByPathAndVisibilityFollowsAncestors) {
    Panel root("LoadingUI");
    auto& panel = root.Add<Panel>("reroadGo");
    auto& button = panel.Add<Button>("reroadButton", "Reload");
    EXPECT_EQ(root.Find("reroadGo/reroadButton"), &button);
    EXPECT_EQ(root.FindAs<Button>("reroadGo/reroadButton"), &button);
    // The path does lead to a widget; the result is null because that widget is a Button. A wrong
    // type and a missing path therefore look the same to the caller.
    EXPECT_EQ(root.FindAs<TextLabel>("reroadGo/reroadButton"), nullptr);
    EXPECT_EQ(root.Find("reroadGo/missing"), nullptr);
    EXPECT_EQ(root.Find(""), &root);

    // Hiding the parent leaves the button's own flag set, so showing the panel again is enough to
    // bring the button back.
    panel.SetActive(false);
    EXPECT_TRUE(button.ActiveSelf());
    EXPECT_FALSE(button.ActiveInHierarchy());
    EXPECT_FALSE(button.Click()) << "a hidden button takes no click";
    panel.SetActive(true);
    // The panel is visible again by now, so this refusal comes from interactable alone.
    button.interactable = false;
    EXPECT_FALSE(button.Click());
    // The root has a single child at index 0, which makes 1 the first index out of range. The next
    // line covers a widget with no parent to be removed from.
    EXPECT_THROW((void)root.Child(1), std::out_of_range);
    EXPECT_THROW(root.Destroy(), std::logic_error);
}

TEST(UiWidgets, ValuesAreCheckedOnWrite) {
    ProgressBar bar("slider");
    // Writes are held within 0 to 1. NaN compares false with both bounds, so a plain range check
    // could let it through; it has to end as 0.
    const std::vector<std::pair<float, float>> cases{
        {0.25f, 0.25f}, {-1.0f, 0.0f}, {7.0f, 1.0f}, {NAN, 0.0f}};
    for (const auto& [in, out] : cases) {
        bar.SetValue(in);
        EXPECT_EQ(bar.Value(), out) << in;
    }

    Dropdown dropdown("sellectServerDropdown", "Server", {"Outer", "Inner", "Debug"});
    std::vector<int> changes;
    dropdown.onValueChanged.AddListener([&](int index) { changes.push_back(index); });
    dropdown.SetValue(1);
    dropdown.SetValue(1);
    dropdown.SetValue(9);
    dropdown.SetValue(-3);
    // Four writes give three notifications: 1 is new, the second 1 changes nothing, 9 is cut to
    // the last index 2, and -3 is raised to 0.
    EXPECT_EQ(changes, (std::vector<int>{1, 2, 0}));
    dropdown.SetValue(2);
    // Index 2 has no entry in the shorter list, so the selection falls back to 0. An empty list
    // must still give a readable, empty text.
    dropdown.SetOptions({"Outer"});
    EXPECT_EQ(dropdown.Value(), 0);
    EXPECT_EQ(dropdown.SelectedText(), "Outer");
    dropdown.SetOptions({});
    EXPECT_EQ(dropdown.SelectedText(), "");

    // The limit counts characters, not bytes, and never splits one.
    TextInput input("inputFieldAccount", "Account");
    input.SetText("帐号abc");
    input.SetCharacterLimit(3);
    EXPECT_EQ(input.Text(), "帐号a");
    // Each Backspace removes one whole character: first the letter, then a Chinese character of
    // three UTF-8 bytes.
    EXPECT_TRUE(input.Backspace());
    EXPECT_TRUE(input.Backspace());
    EXPECT_EQ(input.Text(), "帐");
    // One character is left under a limit of three, so "x" would fit; the hidden state is what
    // refuses it.
    input.SetActive(false);
    EXPECT_FALSE(input.Type("x")) << "nobody types into a hidden input";
    input.SetText("prefilled");
    EXPECT_EQ(input.Text(), "pre") << "programmatic writes still work, within the limit";
}

TEST(UiWidgets, HandlersRunInOrderAndChangesDuringDispatchWaitForTheNext) {
    Button button("b");
    std::vector<std::string> calls;
    // Declared before the first handler because that handler captures it by reference. The id is
    // filled in below, before the click that reads it.
    int second = 0;
    button.onClick.AddListener([&] {
        calls.push_back("first");
        button.onClick.RemoveListener(second);
        button.onClick.AddListener([&] { calls.push_back("added"); });
    });
    second = button.onClick.AddListener([&] { calls.push_back("second"); });
    // This handler sits between two others to show that an exception is logged and the dispatch
    // moves on to "last".
    button.onClick.AddListener([&] { throw std::runtime_error("handler failed"); });
    button.onClick.AddListener([&] { calls.push_back("last"); });
    EngineTest::LogCapture log;
    EXPECT_TRUE(button.Click());
    // The removal acts within the same dispatch, so "second" does not run, while the handler added
    // meanwhile is held back.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "last"}));
    EXPECT_TRUE(log.Contains(LogChannel::Exception, "handler failed"));
    calls.clear();
    button.Click();
    // The second click runs the handler added by the first one. It also adds another, which again
    // has to wait, so "added" appears once.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "last", "added"}));
    EXPECT_THROW(button.onClick.AddListener(nullptr), std::invalid_argument);
}

TEST(UiWidgets, AHandlerMayHideOrDestroyItsButtonOrAnAncestor) {
    Panel root("root");
    auto& panel = root.Add<Panel>("panel");
    auto& hide = panel.Add<Button>("hide");
    auto& destroySelf = panel.Add<Button>("destroySelf");
    auto& destroyParent = panel.Add<Button>("destroyParent");
    int after = 0;

    hide.onClick.AddListener([&] { panel.SetActive(false); });
    hide.onClick.AddListener([&] { ++after; });
    EXPECT_TRUE(hide.Click());
    EXPECT_EQ(after, 1) << "the click goes on to every handler";
    EXPECT_FALSE(hide.Click());
    // Without this the panel would stay hidden and the next button would refuse its click.
    panel.SetActive(true);

    // A weak handle taken before the destruction; it tells whether the widget still counts as
    // alive without keeping it so.
    auto life = destroySelf.Life();
    destroySelf.onClick.AddListener([&] {
        destroySelf.Destroy();
        EXPECT_TRUE(life.expired()) << "gone for tweens and views at once";
    });
    // Registered after the destroying handler: it still runs on the click that destroyed the
    // button and raises the shared counter from 1 to 2.
    destroySelf.onClick.AddListener([&] { ++after; });
    EXPECT_TRUE(destroySelf.Click());
    EXPECT_EQ(after, 2);
    EXPECT_EQ(panel.ChildCount(), 2u);

    std::string seen;
    destroyParent.onClick.AddListener([&] {
        panel.Destroy();
        seen = destroyParent.Name();  // still readable until the dispatch ends
    });
    EXPECT_TRUE(destroyParent.Click());
    EXPECT_EQ(seen, "destroyParent");
    EXPECT_EQ(root.ChildCount(), 0u);
}

TEST(UiWidgets, AListenerMayDestroyAnInputThatOwnsTheEvent) {
    Panel root("root");
    auto& input = root.Add<TextInput>("input");
    int calls = 0;
    input.onValueChanged.AddListener([&](const std::string& text) {
        ++calls;
        EXPECT_EQ(text, "abc");
        input.Destroy();
    });
    // The input owns this event and is destroyed by the listener before, yet the dispatch begun by
    // SetText reaches this one too, giving 2 calls.
    input.onValueChanged.AddListener([&](const std::string&) { ++calls; });
    input.SetText("abc");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(root.ChildCount(), 0u);

    // Outside any dispatch an event owned by a plain object stops when that object goes.
    auto owned = std::make_unique<Button>("owned");
    int ran = 0;
    // The handler deletes the button together with the event being invoked. Invoke is called
    // directly, without Click, so the second handler must be skipped rather than run on a dead
    // object.
    owned->onClick.AddListener([&] { owned.reset(); });
    owned->onClick.AddListener([&] { ++ran; });
    owned->onClick.Invoke();
    EXPECT_EQ(ran, 0);
}

// A short random sequence of operations on a small tree, from handlers and from outside.
TEST(UiWidgets, RandomOperationsFromHandlersStaySound) {
    // The fixed seed gives the same sequence on each run. There are no expectations below: the
    // test passes when nothing crashes, throws or hangs.
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        Panel root("root");
        // Runs parallel to widgets, index by index. The raw pointers there may dangle once a
        // handler destroys something, so the matching handle is checked before a pointer is used.
        std::vector<std::weak_ptr<const void>> lives;
        std::vector<Widget*> widgets;
        for (int i = 0; i < 6; ++i) {
            // The first button goes under the root; later ones go there or under a random earlier
            // button, so destroying one widget can take others with it.
            Widget& parent = widgets.empty() || random() % 2 ? static_cast<Widget&>(root)
                                                             : *widgets[random() % widgets.size()];
            auto& button = parent.Add<Button>("b" + std::to_string(i));
            widgets.push_back(&button);
            lives.push_back(button.Life());
        }
        auto live = [&](size_t i) { return !lives[i].expired(); };
        int depth = 0;
        for (size_t i = 0; i < widgets.size(); ++i) {
            auto* button = static_cast<Button*>(widgets[i]);
            const auto target = static_cast<size_t>(random() % widgets.size());
            const auto action = random() % 3;
            button->onClick.AddListener([&, target, action] {
                // Click targets can form a cycle, even a button that clicks itself. Handlers
                // entered at depth 0 to 3 act and deeper ones return, which ends the recursion.
                if (!live(target) || depth > 3) return;
                ++depth;
                if (action == 0) widgets[target]->Destroy();
                if (action == 1) widgets[target]->SetActive(!widgets[target]->ActiveSelf());
                if (action == 2 && live(target)) static_cast<Button*>(widgets[target])->Click();
                --depth;
            });
        }
        for (int step = 0; step < 12; ++step) {
            const auto i = static_cast<size_t>(random() % widgets.size());
            if (live(i)) static_cast<Button*>(widgets[i])->Click();
        }
    }
}

TEST(UiDebugOverlay, ButtonsOfTheLastDrawTakeClicksAtTheNextDraw) {
    DebugOverlay overlay;
    bool blocked = false;
    overlay.AddDrawer([&](DebugOverlay& gui) {
        // The caption is chosen before Button reports the click, so the draw that flips the flag
        // still records the old caption. That is why a further draw comes before "blocked" is
        // checked.
        if (gui.Button({100, 100, 300, 200}, blocked ? "blocked" : "open", {40, "red"})) blocked = !blocked;
        gui.Button({100, 100, 10, 10}, "under");
    });
    overlay.Draw();
    ASSERT_EQ(overlay.DrawnButtons().size(), 2u);
    EXPECT_EQ(overlay.DrawnButtons()[0].caption, "open");
    EXPECT_EQ(overlay.DrawnButtons()[0].style.fontSize, 40);
    // The rectangle starts at (100, 100) and is 300 by 200, so (399, 299) is the last whole point
    // inside and x = 400 is already out. The point also misses the small button.
    overlay.ClickAt(399, 299);
    overlay.Draw();
    EXPECT_TRUE(blocked);
    overlay.Draw();
    EXPECT_EQ(overlay.DrawnButtons()[0].caption, "blocked");
    overlay.ClickAt(400, 100);  // just outside
    overlay.Draw();
    overlay.Draw();
    EXPECT_TRUE(blocked) << "a missed click is dropped, not kept for later";
}

}  // namespace
