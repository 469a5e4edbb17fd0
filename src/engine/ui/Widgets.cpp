/*
 * Keeps widget values within their rules: the setters clamp or cut a value before storing it, and
 * text and drop-down events are raised after the member is updated, so a listener reads the new
 * state. Typing and backspacing check CanOperate() first and then go through SetText, which
 * programmatic callers use without that check.
 */
#include "engine/ui/Widgets.h"

#include <algorithm>
#include <cmath>

namespace Engine {

namespace {

// Byte length of the first `limit` UTF-8 characters of `text` (continuation bytes do not count).
size_t PrefixOfCharacters(const std::string& text, size_t limit) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) continue;
        // Tested at a character's first byte, so the cut falls between characters: "aéb" (4 bytes)
        // with limit 2 returns 3.
        if (characters == limit) return i;
        ++characters;
    }
    return text.size();
}

}  // namespace

void ProgressBar::SetValue(float v) noexcept {
    value = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

bool Button::Click() {
    if (!CanOperate()) return false;
    onClick.Invoke();
    return true;
}

void TextInput::SetText(std::string value) {
    if (characterLimit > 0) value.resize(PrefixOfCharacters(value, characterLimit));
    // Compared after the cut, so typing into a full input raises no event.
    if (value == text) return;
    text = std::move(value);
    // A listener may destroy this input: hand it a copy, not the member.
    const std::string changed = text;
    onValueChanged.Invoke(changed);
}

bool TextInput::Type(std::string_view typed) {
    if (!CanOperate()) return false;
    SetText(text + std::string(typed));
    return true;
}

bool TextInput::Backspace() {
    if (!CanOperate()) return false;
    if (text.empty()) return true;
    size_t end = text.size() - 1;
    // For "aé", end goes back from 2 to 1 and "a" remains.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    SetText(text.substr(0, end));
    return true;
}

bool TextInput::Submit() {
    if (!CanOperate()) return false;
    const std::string finished = text;
    onEndEdit.Invoke(finished);
    return true;
}

void TextInput::SetCharacterLimit(size_t limit) {
    characterLimit = limit;
    SetText(text);
}

void Dropdown::SetOptions(std::vector<std::string> values) {
    options = std::move(values);
    // Silent: index 4 with three new options becomes 2 without raising onValueChanged.
    Select(value, false);
}

void Dropdown::SetValue(int index) {
    Select(index, true);
}

std::string Dropdown::SelectedText() const {
    return options.empty() ? std::string() : options[static_cast<size_t>(value)];
}

void Dropdown::Select(int index, bool notify) {
    const int last = options.empty() ? 0 : static_cast<int>(options.size()) - 1;
    const int clamped = std::clamp(index, 0, last);
    if (clamped == value) return;
    value = clamped;
    if (notify) onValueChanged.Invoke(clamped);
}

}  // namespace Engine
