/*
 * Depth checks go to the engine's shared scanner, while Describe and Bounded both cut through
 * Prefix, so valid UTF-8 is never split mid-character.
 */
#include "tables/framework/JsonBounds.h"

#include <fmt/format.h>

#include "engine/web/JsonInput.h"

namespace ET::JsonBounds {

namespace {

// The longest prefix of `text` of at most `limit` bytes that does not split a UTF-8 sequence.
std::string_view Prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    // `text[end]` is the first byte dropped. With limit 32 and a three-byte character at bytes 31
    // to 33, byte 32 is a continuation byte, so `end` steps back to 31.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

}  // namespace

bool NestedDeeperThan(std::string_view text, int maxDepth) {
    return !Engine::JsonInput::WithinDepth(text, maxDepth);
}

std::string TooDeepMessage() {
    return fmt::format("the text is nested deeper than {0} levels", MaxDepth);
}

std::string Describe(const nlohmann::json& value) {
    // Containers return before any dump, which would recurse through them.
    if (value.is_array()) return "an array";
    if (value.is_object()) return "an object";
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        const std::string_view excerpt = Prefix(text, MaxExcerptBytes);
        // The `replace` handler matters: by default dump throws on invalid UTF-8.
        const std::string shown = nlohmann::json(std::string(excerpt))
                                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (excerpt.size() == text.size()) return shown;
        return fmt::format("{0}... ({1} bytes)", shown, text.size());
    }
    return value.dump();
}

std::string Bounded(std::string_view message) {
    const std::string_view prefix = Prefix(message, MaxMessageBytes);
    if (prefix.size() == message.size()) return std::string(message);
    // The dots come on top of the limit, so the result can reach 163 bytes.
    return std::string(prefix) + "...";
}

}  // namespace ET::JsonBounds
