#include "engine/web/JsonInput.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace Engine {

nlohmann::json JsonInput::Parse(std::string_view text, int maxDepth) {
    if (!WithinDepth(text, maxDepth)) throw Error(fmt::format("nested deeper than {} levels", maxDepth));
    try {
        return nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        throw Error("syntax error at " + Place(text, e.byte));
    } catch (const nlohmann::json::exception&) {
        // The library's other parse failure is a number too large for a double; its message quotes
        // the number's text.
        throw Error("a number is out of range");
    }
}

bool JsonInput::WithinDepth(std::string_view text, int maxDepth) noexcept {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::string JsonInput::Place(std::string_view text, size_t byte) {
    // The library counts a byte as read once it has looked at it, the end of the text as one more:
    // the error is at the last one read.
    const std::string_view read = text.substr(0, std::min(byte, text.size()));
    const size_t line = 1 + size_t(std::count(read.begin(), read.end(), '\n'));
    const size_t lineStart = read.rfind('\n');
    const size_t column = (lineStart == std::string_view::npos ? read.size() : read.size() - lineStart - 1) +
                          (byte - read.size());
    return fmt::format("line {}, column {}", line, column);
}

}  // namespace Engine
