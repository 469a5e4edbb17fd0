#pragma once
// Reading JSON that comes from outside the process: a server's reply, or a file a person wrote.
//
// Two guards the JSON library does not give. The nesting is bounded, and checked in one pass over the
// text before anything is built, so that a body of a million "[" cannot take the memory the library
// would spend on a value per bracket. And a syntax error names only its place (line and column):
// the library's own message quotes the text it read last, which may be a key or a token.
//
//   nlohmann::json value = Engine::JsonInput::Parse(text);   // throws JsonInput::Error
//
// Stateless; any thread.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace Engine {

class JsonInput {
public:
    // Deeper than any document, catalog or settings file of the client (they nest up to five levels).
    static constexpr int MaxDepth = 64;

    // What is wrong with a text, without any of the text: "syntax error at line 3, column 17",
    // "nested deeper than 64 levels", "a number is out of range".
    class Error : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    JsonInput() = delete;

    // `text` as JSON; throws Error when it is not JSON or nests deeper than `maxDepth`.
    [[nodiscard]] static nlohmann::json Parse(std::string_view text, int maxDepth = MaxDepth);
    // Whether no array or object of `text` opens deeper than `maxDepth` levels (the outermost one is
    // level 1); brackets inside strings do not count. The text need not be valid JSON.
    [[nodiscard]] static bool WithinDepth(std::string_view text, int maxDepth = MaxDepth) noexcept;
    // "line L, column C" of the byte at offset `byte` of `text`, counted as the JSON library counts
    // them (lines from 1, columns in bytes from the line's start).
    [[nodiscard]] static std::string Place(std::string_view text, size_t byte);
};

}  // namespace Engine
