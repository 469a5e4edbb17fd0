#pragma once
// A terminal view of a widget tree (and, optionally, of the debug overlay's buttons): what a loading
// screen looks like in a terminal. It is a Behaviour: Update reads the keys typed since the last
// frame and operates the widgets, LateUpdate draws. Only shown widgets appear.
//
// Interactive terminal (TerminalIo::Interactive): the screen is redrawn in place whenever it
// changes (the cursor goes back over the lines of the last drawing; what the terminal showed above
// the view stays), one line per widget in tree order:
//   text label          its text
//   progress bar        [############------------------]  40%
//   button              [ Reload ]
//   text input          Account: alice          (a password input shows one * per character)
//   drop-down           Server: < Inner >
//   overlay button      [ caption ]
// The focused control is marked "> "; a help line ends the screen when there is anything to operate.
// Keys: Tab or Down moves the focus on, Shift-Tab or Up back; Enter or Space presses a button, Enter
// an overlay button; Enter finishes an input (then moves on) and moves on from a drop-down; Left and
// Right choose in a drop-down; typed text and Backspace edit the focused input.
//
// Not interactive (a pipe, a CI log): no input is read; a plain line is printed whenever what is
// shown changes: the shown items in tree order joined by " | ", a progress bar as its percentage, a
// button as [caption], an input as "caption: text" (password masked), a drop-down as
// "caption: option". A progress bar that moves within the same ten percent prints nothing new.
//
// A widget's percentage is its value times 100, rounded. The view holds the root by its Life(): once
// the root goes, it shows nothing. Handlers it runs may hide or destroy any widget. Main thread only.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/loop/Behaviour.h"
#include "engine/ui/DebugOverlay.h"
#include "engine/ui/TerminalIo.h"
#include "engine/ui/Widgets.h"

namespace Engine {

class TerminalView : public Behaviour {
public:
    static constexpr int BarWidth = 30;

    // `root`'s tree is shown through `io` (not owned; it must outlive the view); `overlay`, if given,
    // adds its last drawn buttons (not owned either; it must outlive the view). A handler run by the
    // view may destroy the view itself.
    TerminalView(Widget& root, TerminalIo& io, DebugOverlay* overlay = nullptr);

    void Update() override;
    void LateUpdate() override { Draw(); }

    // Operates the widgets as if `bytes` had been typed. An escape sequence or UTF-8 character cut
    // at the end waits for the rest; bytes that are not UTF-8 and unknown sequences are dropped.
    void HandleInput(std::string_view bytes);
    // Draws now: interactive, the screen if it changed; otherwise a plain line if it changed.
    void Draw();

    // What an interactive draw shows now, lines joined by '\n'.
    [[nodiscard]] std::string Screen();
    // The plain line for what is shown now.
    [[nodiscard]] std::string PlainLine() const;
    // The focused widget (null when none, or when an overlay button is focused).
    [[nodiscard]] const Widget* FocusedWidget() const;

private:
    // Something the focus can rest on: a selectable widget, or an overlay button by position.
    struct Control {
        Selectable* widget = nullptr;
        int overlayIndex = -1;
    };
    enum class Key { None, Next, Previous, Left, Right, Enter, Backspace, Text };

    [[nodiscard]] std::vector<Control> Controls() const;
    [[nodiscard]] std::vector<const Widget*> Shown() const;
    // The plain line; with `tens`, every percentage cut to its ten (what decides a new line).
    [[nodiscard]] std::string PlainText(bool tens) const;
    // The index of the focused control in `controls`, refocusing the first when the focus went.
    size_t FocusIndex(const std::vector<Control>& controls);
    void Focus(const Control& control);
    void Operate(Key key, std::string_view text);
    // Takes one key off the front of `input`; None (taking nothing) when it is cut short.
    Key NextKey(std::string& input, std::string& text) const;

    Widget& root;
    std::weak_ptr<const void> rootLife;
    TerminalIo& io;
    DebugOverlay* overlay;
    std::string pendingInput;
    // The focus: a widget by its life, or an overlay button by its position.
    std::weak_ptr<const void> focusLife;
    const Widget* focusWidget = nullptr;
    int focusOverlay = -1;
    // What was last drawn.
    std::string lastScreen;
    std::string lastPlainKey;
    bool drewScreen = false;
    size_t drawnLines = 0;
    // Expires with the view: how HandleInput notices that a handler destroyed it.
    std::shared_ptr<char> life = std::make_shared<char>();
};

}  // namespace Engine
