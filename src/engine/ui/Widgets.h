#pragma once
// The concrete widgets of the headless widget tree (Widget.h): a text label, a progress bar, and the
// selectable widgets a person operates (button, text input, drop-down). Small classes kept together,
// as a UI toolkit's basic widget set.
//
// Values are checked on write: a progress bar's value stays within 0..1, a drop-down's selected
// index within its options, a text input's text within its character limit. Events are UiEvents
// (snapshot dispatch, re-entrant). Main thread only.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "engine/ui/UiEvent.h"
#include "engine/ui/Widget.h"

namespace Engine {

class TextLabel : public Widget {
public:
    explicit TextLabel(std::string name, std::string text = {})
        : Widget(WidgetKind::Text, std::move(name)), text(std::move(text)) {}

    std::string text;
};

// A progress bar (a non-interactive slider) with a value from 0 to 1.
class ProgressBar : public Widget {
public:
    explicit ProgressBar(std::string name) : Widget(WidgetKind::ProgressBar, std::move(name)) {}

    // Clamped into 0..1; NaN counts as 0.
    void SetValue(float value) noexcept;
    [[nodiscard]] float Value() const noexcept { return value; }

private:
    float value = 0;
};

// A widget a person can operate: it has a caption a view shows beside it and can be made
// non-interactable, which views and programmatic operations respect.
class Selectable : public Widget {
public:
    std::string caption;
    bool interactable = true;

    // Shown (with all its ancestors) and interactable.
    [[nodiscard]] bool CanOperate() const noexcept { return interactable && ActiveInHierarchy(); }

protected:
    Selectable(WidgetKind kind, std::string name, std::string caption)
        : Widget(kind, std::move(name)), caption(std::move(caption)) {}
};

class Button : public Selectable {
public:
    explicit Button(std::string name, std::string caption = {})
        : Selectable(WidgetKind::Button, std::move(name), std::move(caption)) {}

    // Raised by Click(); Invoke raises it directly, whatever the button's state.
    UiEvent<> onClick;

    // What a person's click does: raises onClick, unless the button is hidden or not interactable.
    // Returns whether it was raised. A handler may hide, disable or destroy this button.
    bool Click();
};

class TextInput : public Selectable {
public:
    enum class ContentType { Standard, Password };

    explicit TextInput(std::string name, std::string caption = {},
                       ContentType contentType = ContentType::Standard)
        : Selectable(WidgetKind::TextInput, std::move(name), std::move(caption)), contentType(contentType) {}

    // Password inputs are shown masked by views.
    ContentType contentType;
    // Raised with the new text when the text changes.
    UiEvent<const std::string&> onValueChanged;
    // Raised with the text when editing is finished (Submit).
    UiEvent<const std::string&> onEndEdit;

    [[nodiscard]] const std::string& Text() const noexcept { return text; }
    // Sets the text, cut to the character limit (whole UTF-8 characters); raises onValueChanged when
    // it changed. Programmatic: works on a hidden input too, as pre-filling does.
    void SetText(std::string value);
    // Appends typed text (a person typing: refused, returning false, unless CanOperate()).
    bool Type(std::string_view typed);
    // Removes the last character (a person's backspace), when CanOperate().
    bool Backspace();
    // Finishes editing: raises onEndEdit, when CanOperate().
    bool Submit();

    // The most characters the text may hold; 0: no limit. Setting it cuts the current text.
    void SetCharacterLimit(size_t limit);
    [[nodiscard]] size_t CharacterLimit() const noexcept { return characterLimit; }

private:
    std::string text;
    size_t characterLimit = 0;
};

class Dropdown : public Selectable {
public:
    explicit Dropdown(std::string name, std::string caption = {}, std::vector<std::string> options = {})
        : Selectable(WidgetKind::Dropdown, std::move(name), std::move(caption)),
          options(std::move(options)) {}

    // Raised with the new index when the selection changes.
    UiEvent<int> onValueChanged;

    [[nodiscard]] const std::vector<std::string>& Options() const noexcept { return options; }
    // Replaces the options; the selected index is clamped into the new range.
    void SetOptions(std::vector<std::string> values);
    // The selected index: 0 when there are no options.
    [[nodiscard]] int Value() const noexcept { return value; }
    // Selects `index`, clamped into the options' range; raises onValueChanged when it changed.
    void SetValue(int index);
    // The selected option's text, empty when there are no options.
    [[nodiscard]] std::string SelectedText() const;

private:
    void Select(int index, bool notify);

    std::vector<std::string> options;
    int value = 0;
};

}  // namespace Engine
