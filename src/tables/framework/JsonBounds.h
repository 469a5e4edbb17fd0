#pragma once
// Bounds on JSON that comes from outside (table text columns, the tools' row files): how deep it may
// nest, and how a value or a parser message is shown in a failure message. A failure message never
// holds a whole value: containers are named by their kind, long texts by a short excerpt, and nothing
// here recurses on the depth of its input.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace ET::JsonBounds {

// Deeper than any table text or row file needs (they nest three levels at most).
inline constexpr int MaxDepth = 64;  // the same bound as Engine::JsonInput::MaxDepth
// The longest parser message or text excerpt that a failure message repeats.
inline constexpr size_t MaxMessageBytes = 160;
inline constexpr size_t MaxExcerptBytes = 32;

// Whether the JSON text opens more than `maxDepth` arrays and objects inside one another (brackets
// inside strings do not count): the client's one scan of outside JSON, Engine::JsonInput::WithinDepth.
// It runs before a parser sees the text.
[[nodiscard]] bool NestedDeeperThan(std::string_view text, int maxDepth = MaxDepth);

// "the text is nested deeper than 64 levels".
[[nodiscard]] std::string TooDeepMessage();

// A value for a failure message: a number, a literal or a short text as JSON; "an array", "an
// object"; a long text as its first bytes and its length.
[[nodiscard]] std::string Describe(const nlohmann::json& value);

// `message` cut to MaxMessageBytes (at a UTF-8 character boundary, with "..." appended).
[[nodiscard]] std::string Bounded(std::string_view message);

}  // namespace ET::JsonBounds
