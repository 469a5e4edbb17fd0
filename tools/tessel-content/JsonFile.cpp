/*
 * Loads a JSON file into memory within size and depth limits, and checks the shape of the parsed
 * values. ReadJsonFile turns read, syntax and depth failures into errors that name the file.
 * Callers then pass each value to JsonChecker with a path built by Member and Item; a check
 * returns silently or throws through Fail, so the first fault ends the checking.
 */
#include "JsonFile.h"

#include <fmt/format.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace TesselContent {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t MaxFileBytes = 16u << 20;
constexpr int MaxDepth = 64;

struct TooDeep {};

// The line and column (both from 1) of the byte at `offset` (from 1, as the parser counts).
std::pair<size_t, size_t> LineAndColumn(const std::string& text, size_t offset) {
    size_t line = 1;
    size_t column = 1;
    const size_t end = std::min(offset > 0 ? offset - 1 : 0, text.size());
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

std::string TypeName(const Json& value) {
    if (value.is_object()) return "an object";
    if (value.is_array()) return "a list";
    if (value.is_string()) return "a text";
    if (value.is_boolean()) return "true or false";
    if (value.is_number()) return "a number";
    return "null";
}

}  // namespace

Json ReadJsonFile(const fs::path& path) {
    // With an error_code, file_size reports failure without throwing its own exception, which
    // keeps the message in this function's form.
    std::error_code error;
    const auto size = fs::file_size(path, error);
    if (error) throw std::runtime_error(path.string() + ": cannot be read");
    if (size > MaxFileBytes)
        throw std::runtime_error(fmt::format("{}: is larger than {} bytes", path.string(), MaxFileBytes));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": cannot be read");
    // The whole text is kept because LineAndColumn needs it again after a failed parse.
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    try {
        // Throwing from the callback ends the parse as soon as the limit is passed; returning true
        // keeps the value.
        return Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
            if (depth > MaxDepth) throw TooDeep{};
            return true;
        });
    } catch (const Json::parse_error& e) {
        // e.what() quotes the text near the error, so only the position is used.
        auto [line, column] = LineAndColumn(text, e.byte);
        throw std::runtime_error(
            fmt::format("{}: JSON syntax error at line {}, column {}", path.string(), line, column));
    } catch (const TooDeep&) {
        throw std::runtime_error(fmt::format("{}: nested more than {} deep", path.string(), MaxDepth));
    }
}

std::string Member(const std::string& parent, std::string_view key) {
    return parent.empty() ? std::string(key) : parent + "." + std::string(key);
}

std::string Item(const std::string& parent, size_t index) {
    return fmt::format("{}[{}]", parent, index);
}

void JsonChecker::Fail(const std::string& why) const {
    throw std::runtime_error(file.string() + ": " + why);
}

void JsonChecker::Keys(const Json& value, const std::string& where,
                       std::initializer_list<std::string_view> known) const {
    if (!value.is_object())
        Fail(where.empty() ? "must be a JSON object, not " + TypeName(value)
                           : fmt::format("\"{}\" must be an object, not {}", where, TypeName(value)));
    for (const auto& [key, member] : value.items()) {
        bool found = false;
        // Only extra keys fail here; a known key that is absent passes.
        for (std::string_view name : known)
            found = found || name == key;
        if (!found)
            Fail(fmt::format("unknown key \"{}\" (known keys: {})", Member(where, key),
                             fmt::join(known, ", ")));
    }
}

void JsonChecker::Text(const Json& value, const std::string& where) const {
    if (!value.is_string()) Fail(fmt::format("\"{}\" must be a text, not {}", where, TypeName(value)));
}

void JsonChecker::Boolean(const Json& value, const std::string& where) const {
    if (!value.is_boolean())
        Fail(fmt::format("\"{}\" must be true or false, not {}", where, TypeName(value)));
}

void JsonChecker::WholeNumber(const Json& value, const std::string& where) const {
    // The parser stores integers without a minus sign as unsigned, so -1 and 2.0 fail the type
    // test, while 2147483648 fails the bound.
    const bool inRange = value.is_number_unsigned() && value.get<uint64_t>() <= INT32_MAX;
    if (!inRange)
        Fail(fmt::format("\"{}\" must be a whole number from 0 to {}, not {}", where, INT32_MAX,
                         value.is_number() ? value.dump() : TypeName(value)));
}

void JsonChecker::List(const Json& value, const std::string& where) const {
    if (!value.is_array()) Fail(fmt::format("\"{}\" must be a list, not {}", where, TypeName(value)));
}

void JsonChecker::ListOfTexts(const Json& value, const std::string& where) const {
    // Must come first: null has size 0 and would otherwise pass as an empty list.
    List(value, where);
    for (size_t i = 0; i < value.size(); ++i)
        Text(value[i], Item(where, i));
}

}  // namespace TesselContent
