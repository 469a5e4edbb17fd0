/*
 * Shows a widget tree and the debug overlay's buttons as terminal text, and turns typed bytes into
 * presses, edits and focus moves. Update reads the bytes, HandleInput splits them into keys, and
 * Operate applies each key to the focused control. Draw renders the same tree, as a screen redrawn
 * in place on an interactive terminal and as single lines elsewhere. The list of controls is
 * rebuilt at each use, so focus is remembered as a widget or an overlay index and looked up again
 * in the new list.
 */
#include "engine/ui/TerminalView.h"

#include <cmath>
#include <functional>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace Engine {

namespace {

constexpr char Escape = '\x1b';
// Redrawing in place: back to the first line of the last drawing, each line erased to its end, and
// what is below the new drawing erased. What was on the terminal above the view (a banner) stays.
constexpr std::string_view EraseLineEnd = "\x1b[K";
constexpr std::string_view EraseBelow = "\x1b[J";
constexpr std::string_view HelpLine = "Tab/Up/Down: move  Enter: press  Left/Right: choose";

// Rounds to the nearest whole percent, so 0.996 already shows as 100.
int Percent(const ProgressBar& bar) {
    return static_cast<int>(std::lround(bar.Value() * 100.0f));
}

std::string Caption(const Selectable& widget) {
    return widget.caption.empty() ? widget.Name() : widget.caption;
}

// The text a person may see: a password as one * per UTF-8 character.
std::string InputText(const TextInput& input) {
    if (input.contentType != TextInput::ContentType::Password) return input.Text();
    std::string masked;
    for (const char c : input.Text()) {
        // UTF-8 continuation bytes have the top bits 10 and are skipped, so a two-byte character
        // adds one star.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) masked += '*';
    }
    return masked;
}

// Keeps a widget's text on its own line. Each break character becomes one space, so CR LF leaves
// two.
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

// The longest escape sequence kept waiting for its end.
constexpr size_t MaxSequence = 16;

// Length of the UTF-8 character that starts with `lead`; 0 for a byte that cannot start one.
size_t CharacterLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin overlong forms,
    // which UTF-8 forbids.
    if (lead < 0xC2) return 0;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    if (lead < 0xF5) return 4;
    return 0;
}

}  // namespace

TerminalView::TerminalView(Widget& root, TerminalIo& io, DebugOverlay* overlay)
    : root(root), rootLife(root.Life()), io(io), overlay(overlay) {}

void TerminalView::Update() {
    if (!io.Interactive()) return;
    const std::string typed = io.ReadAvailable();
    if (!typed.empty()) HandleInput(typed);
}

// Lists the visible widgets depth first, a parent before its children. An inactive widget hides
// its whole subtree, and a root that has been destroyed gives an empty list.
std::vector<const Widget*> TerminalView::Shown() const {
    std::vector<const Widget*> shown;
    if (rootLife.expired()) return shown;
    const std::function<void(const Widget&)> walk = [&](const Widget& widget) {
        if (!widget.ActiveSelf()) return;
        shown.push_back(&widget);
        for (size_t i = 0; i < widget.ChildCount(); ++i)
            walk(widget.Child(i));
    };
    walk(root);
    return shown;
}

// The order here is the Tab order: widgets in tree order, then the overlay's buttons. An entry
// holds either a widget and -1, or null and an overlay index. A widget that is not interactable is
// still drawn but gets no entry, so focus skips it.
std::vector<TerminalView::Control> TerminalView::Controls() const {
    std::vector<Control> controls;
    for (const Widget* widget : Shown()) {
        const auto kind = widget->Kind();
        if (kind != WidgetKind::Button && kind != WidgetKind::TextInput && kind != WidgetKind::Dropdown)
            continue;
        // The kind test above is what permits the downcast. The const comes only from the walk in
        // Shown; the root was handed over as a mutable Widget.
        auto* selectable = const_cast<Selectable*>(static_cast<const Selectable*>(widget));
        if (selectable->interactable) controls.push_back({selectable, -1});
    }
    if (overlay) {
        for (size_t i = 0; i < overlay->DrawnButtons().size(); ++i)
            controls.push_back({nullptr, static_cast<int>(i)});
    }
    return controls;
}

// Finds the remembered focus in the new list. When it is no longer there, focus moves to the first
// control. An empty list also gives 0, so callers must test for that before they index.
size_t TerminalView::FocusIndex(const std::vector<Control>& controls) {
    for (size_t i = 0; i < controls.size(); ++i) {
        const Control& c = controls[i];
        // The life test keeps a new widget that happens to reuse a freed one's address from
        // inheriting its focus.
        if (c.widget ? (c.widget == focusWidget && !focusLife.expired()) : c.overlayIndex == focusOverlay)
            return i;
    }
    if (!controls.empty()) Focus(controls.front());
    return 0;
}

// Sets both forms of focus together. The -1 stored for a widget matches no overlay button, whose
// indices start at 0.
void TerminalView::Focus(const Control& control) {
    focusWidget = control.widget;
    focusLife = control.widget ? control.widget->Life() : std::weak_ptr<const void>();
    focusOverlay = control.widget ? -1 : control.overlayIndex;
}

const Widget* TerminalView::FocusedWidget() const {
    return focusLife.expired() ? nullptr : focusWidget;
}

// Takes one key off the front of the input, which must not be empty. None has two meanings, told
// apart by the input's length: shorter means that bytes were dropped, unchanged means that the key
// is incomplete and more bytes are needed.
TerminalView::Key TerminalView::NextKey(std::string& input, std::string& text) const {
    const auto lead = static_cast<unsigned char>(input[0]);
    const auto take = [&input](size_t count, Key key) {
        input.erase(0, count);
        return key;
    };
    if (lead == static_cast<unsigned char>(Escape)) {
        if (input.size() < 2) return Key::None;
        // Only the Escape is dropped; the byte after it is read as a key of its own next time.
        if (input[1] != '[' && input[1] != 'O') return take(1, Key::None);
        // A control sequence: parameters, then one final byte from '@' to '~'.
        size_t end = 2;
        // For Escape [ 1 ; 5 C the scan passes the parameters and stops at index 5 on the C, so
        // six bytes are taken and the key is Right. Modifiers are thus ignored.
        while (end < input.size() && (input[end] < '@' || input[end] > '~'))
            ++end;
        // Cut short: wait for the rest, unless it is longer than any key's sequence.
        if (end == input.size()) return input.size() > MaxSequence ? take(1, Key::None) : Key::None;
        switch (input[end]) {
            case 'A':
                return take(end + 1, Key::Previous);
            case 'B':
                return take(end + 1, Key::Next);
            case 'C':
                return take(end + 1, Key::Right);
            case 'D':
                return take(end + 1, Key::Left);
            // Terminals send this for Shift+Tab.
            case 'Z':
                return take(end + 1, Key::Previous);
            default:
                return take(end + 1, Key::None);
        }
    }
    if (lead == '\t') return take(1, Key::Next);
    if (lead == '\r' || lead == '\n') {
        // A terminal may send CR LF for one press.
        const size_t count = input.size() > 1 && lead == '\r' && input[1] == '\n' ? 2 : 1;
        return take(count, Key::Enter);
    }
    // Terminals differ in which of these two bytes the Backspace key sends.
    if (lead == 0x7F || lead == 0x08) return take(1, Key::Backspace);
    if (lead < 0x20) return take(1, Key::None);
    // A UTF-8 character; a byte that cannot start one, or a character broken off, is dropped.
    const size_t length = CharacterLength(lead);
    if (length == 0) return take(1, Key::None);
    // Running out of bytes leaves the input whole, to wait for the rest. A byte that is not a
    // continuation drops only what came before it: after E2 82 and then 'a', two bytes go and 'a'
    // is read next.
    for (size_t i = 1; i < length; ++i) {
        if (i == input.size()) return Key::None;
        if ((static_cast<unsigned char>(input[i]) & 0xC0) != 0x80) return take(i, Key::None);
    }
    text = input.substr(0, length);
    return take(length, Key::Text);
}

void TerminalView::HandleInput(std::string_view bytes) {
    // Nothing a handler destroys is freed before the whole input has been handled.
    DispatchScope scope;
    // Added to what an earlier call left over, so a sequence split between two reads is joined
    // again.
    pendingInput.append(bytes);
    while (!pendingInput.empty()) {
        const size_t before = pendingInput.size();
        std::string text;
        const Key key = NextKey(pendingInput, text);
        if (pendingInput.size() == before) break;  // cut short: wait for the rest
        // A weak copy on the stack can still be asked after the view is gone. Once it has expired
        // no member may be touched, pendingInput included.
        const std::weak_ptr<char> alive = life;
        Operate(key, text);
        if (alive.expired()) return;  // a handler destroyed this view
    }
}

// Applies one key to the focused control. Next and Previous are handled before the control's kind
// is looked at, so they move focus from a text field or dropdown too.
void TerminalView::Operate(Key key, std::string_view text) {
    const std::vector<Control> controls = Controls();
    if (controls.empty() || key == Key::None) return;
    const size_t at = FocusIndex(controls);
    const auto moveBy = [&](size_t step) { Focus(controls[(at + step) % controls.size()]); };
    const Control& control = controls[at];
    if (key == Key::Next) return moveBy(1);
    // Going back is a step of size - 1, which keeps the unsigned index from falling below zero:
    // with three controls, 0 goes to (0 + 2) % 3 = 2.
    if (key == Key::Previous) return moveBy(controls.size() - 1);
    if (!control.widget) {
        if (key != Key::Enter || !overlay) return;
        // The index fits because the controls were listed from these same buttons earlier in this
        // call.
        const OverlayRect& rect = overlay->DrawnButtons()[static_cast<size_t>(control.overlayIndex)].rect;
        // Aims at the middle of the button: x 10 and width 5 give 12. The press takes effect only
        // at the overlay's next draw, when its drawer calls Button again.
        overlay->ClickAt(rect.x + rect.width / 2, rect.y + rect.height / 2);
        return;
    }
    switch (control.widget->Kind()) {
        case WidgetKind::Button:
            // A space arrives as Text, so it presses a button here but is typed as a character in
            // a text field.
            if (key == Key::Enter || (key == Key::Text && text == " "))
                static_cast<Button*>(control.widget)->Click();
            break;
        case WidgetKind::TextInput: {
            auto* input = static_cast<TextInput*>(control.widget);
            if (key == Key::Text) input->Type(text);
            if (key == Key::Backspace) input->Backspace();
            // Focus moves on only when Submit answers true; otherwise it stays on this field.
            if (key == Key::Enter && input->Submit()) moveBy(1);
            break;
        }
        case WidgetKind::Dropdown: {
            auto* dropdown = static_cast<Dropdown*>(control.widget);
            if (key == Key::Left) dropdown->SetValue(dropdown->Value() - 1);
            if (key == Key::Right) dropdown->SetValue(dropdown->Value() + 1);
            if (key == Key::Enter) moveBy(1);
            break;
        }
        default:
            break;
    }
}

// Builds the interactive picture, one line for each widget that has something to show. It is not
// const because FocusIndex may have to move the focus when the focused control has gone.
std::string TerminalView::Screen() {
    const std::vector<Control> controls = Controls();
    const Control* focused = controls.empty() ? nullptr : &controls[FocusIndex(controls)];
    const auto mark = [focused](const Widget* widget, int overlayIndex) {
        // Widget rows compare pointers and overlay rows compare indices. A focused widget carries
        // index -1, so it never marks an overlay row.
        const bool on =
            focused && (widget ? focused->widget == widget : focused->overlayIndex == overlayIndex);
        return on ? "> " : "  ";
    };
    std::vector<std::string> lines;
    for (const Widget* widget : Shown()) {
        switch (widget->Kind()) {
            case WidgetKind::Text: {
                const auto& label = static_cast<const TextLabel&>(*widget);
                if (!label.text.empty()) lines.push_back(OneLine(label.text));
                break;
            }
            case WidgetKind::ProgressBar: {
                const auto& bar = static_cast<const ProgressBar&>(*widget);
                // Value has to lie between 0 and 1, as the unsigned BarWidth - filled below would
                // wrap for a larger one.
                const auto filled = static_cast<size_t>(std::lround(bar.Value() * BarWidth));
                lines.push_back(fmt::format("[{}{}] {:3}%", std::string(filled, '#'),
                                            std::string(BarWidth - filled, '-'), Percent(bar)));
                break;
            }
            case WidgetKind::Button: {
                const auto& button = static_cast<const Button&>(*widget);
                lines.push_back(fmt::format("{}[ {} ]", mark(widget, -1), OneLine(Caption(button))));
                break;
            }
            case WidgetKind::TextInput: {
                const auto& input = static_cast<const TextInput&>(*widget);
                lines.push_back(
                    fmt::format("{}{}: {}", mark(widget, -1), OneLine(Caption(input)), InputText(input)));
                break;
            }
            case WidgetKind::Dropdown: {
                const auto& dropdown = static_cast<const Dropdown&>(*widget);
                lines.push_back(fmt::format("{}{}: < {} >", mark(widget, -1), OneLine(Caption(dropdown)),
                                            OneLine(dropdown.SelectedText())));
                break;
            }
            // A panel has no line of its own; its children follow in the list.
            case WidgetKind::Panel:
                break;
        }
    }
    if (overlay) {
        const auto& buttons = overlay->DrawnButtons();
        for (size_t i = 0; i < buttons.size(); ++i)
            lines.push_back(
                fmt::format("{}[ {} ]", mark(nullptr, static_cast<int>(i)), OneLine(buttons[i].caption)));
    }
    if (!controls.empty()) lines.emplace_back(HelpLine);
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string TerminalView::PlainLine() const {
    return PlainText(false);
}

// Joins the visible items into one line without focus marks, so moving the focus does not change
// it. With tens set, 47 becomes "4x%", 5 becomes "0x%" and 100 becomes "10x%".
std::string TerminalView::PlainText(bool tens) const {
    std::vector<std::string> items;
    for (const Widget* widget : Shown()) {
        switch (widget->Kind()) {
            case WidgetKind::Text: {
                const auto& label = static_cast<const TextLabel&>(*widget);
                if (!label.text.empty()) items.push_back(OneLine(label.text));
                break;
            }
            case WidgetKind::ProgressBar: {
                const int percent = Percent(static_cast<const ProgressBar&>(*widget));
                items.push_back(tens ? fmt::format("{}x%", percent / 10) : fmt::format("{}%", percent));
                break;
            }
            case WidgetKind::Button:
                items.push_back(fmt::format("[{}]", OneLine(Caption(static_cast<const Button&>(*widget)))));
                break;
            case WidgetKind::TextInput: {
                const auto& input = static_cast<const TextInput&>(*widget);
                items.push_back(fmt::format("{}: {}", OneLine(Caption(input)), InputText(input)));
                break;
            }
            case WidgetKind::Dropdown: {
                const auto& dropdown = static_cast<const Dropdown&>(*widget);
                items.push_back(
                    fmt::format("{}: {}", OneLine(Caption(dropdown)), OneLine(dropdown.SelectedText())));
                break;
            }
            case WidgetKind::Panel:
                break;
        }
    }
    if (overlay) {
        for (const auto& button : overlay->DrawnButtons())
            items.push_back(fmt::format("[{}]", OneLine(button.caption)));
    }
    return fmt::format("{}", fmt::join(items, " | "));
}

void TerminalView::Draw() {
    if (io.Interactive()) {
        std::string screen = Screen();
        // An unchanged screen writes nothing. drewScreen is tested too, so that a first screen
        // that is empty is not taken for one already drawn.
        if (drewScreen && screen == lastScreen) return;
        // Each line drawn ends in a newline, so the cursor rests just below the drawing and going
        // up by its line count reaches the first line.
        std::string out = drewScreen && drawnLines > 0 ? fmt::format("\x1b[{}F", drawnLines) : std::string();
        size_t lines = 0;
        // The test is <= so that an empty screen still counts as one line. For "a\nb", of size 3,
        // start runs 0, 2, 4, which gives two lines.
        for (size_t start = 0; start <= screen.size(); ++lines) {
            size_t end = std::min(screen.find('\n', start), screen.size());
            out.append(screen, start, end - start).append(EraseLineEnd).append("\n");
            start = end + 1;
        }
        // Removes the rows left over when the last drawing was taller than this one.
        out += EraseBelow;
        io.Write(out);
        drawnLines = lines;
        lastScreen = std::move(screen);
        drewScreen = true;
        return;
    }
    // The key is the line with every percentage cut to its ten: moves within ten percent print
    // nothing new.
    std::string key = PlainText(true);
    // Going from 47% to 49% keeps the key "4x%" and prints nothing; reaching 50% changes it and
    // prints the exact figure.
    if (key == lastPlainKey) return;
    lastPlainKey = std::move(key);
    const std::string line = PlainText(false);
    // An empty line is not written, but its key has been stored, so the earlier text prints again
    // when it returns.
    if (!line.empty()) io.Write(line + "\n");
}

}  // namespace Engine
