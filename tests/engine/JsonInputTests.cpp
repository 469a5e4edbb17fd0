// JSON read from outside the process: the nesting bound checked before anything is built, and
// syntax errors that name their place without any of the text.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <random>
#include <string>

#include "engine/web/JsonInput.h"

namespace {

using Engine::JsonInput;

// Only JsonInput::Error is caught, so an exception of another type escapes and fails the test
// instead of passing as a message. The returned fallback matches no expected message, so text that
// is wrongly accepted shows up as a mismatch.
std::string ErrorOf(const std::string& text, int maxDepth = JsonInput::MaxDepth) {
    try {
        (void)JsonInput::Parse(text, maxDepth);
    } catch (const JsonInput::Error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(JsonInput, NestingIsBoundedBeforeTheTextIsParsed) {
    const auto nested = [](int depth, char open, char close) {
        return std::string(size_t(depth), open) + std::string(size_t(depth), close);
    };
    struct Case {
        std::string text;
        bool within;
    } cases[] = {
        {nested(64, '[', ']'), true},
        {nested(65, '[', ']'), false},
        {std::string(5 << 20, '['), false},  // not even valid: refused all the same, at once
        {R"({"a":{"b":[1,{"c":2}]}})", true},
        {"[\"" + std::string(100, '[') + "\"]", true},      // brackets inside a string do not count
        {"[\"\\\"" + std::string(100, '[') + "\"]", true},  // nor after an escaped quote
    };
    for (const Case& c : cases) {
        // The trace is cut because one case is 5 MiB of brackets.
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(JsonInput::WithinDepth(c.text), c.within);
        if (!c.within) {
            EXPECT_EQ(ErrorOf(c.text), "nested deeper than 64 levels");
        }
    }
    // The bound is inclusive: this text is three levels deep, so 2 refuses it and 3 lets it
    // through.
    EXPECT_EQ(ErrorOf("[[[1]]]", 2), "nested deeper than 2 levels");
    EXPECT_EQ(JsonInput::Parse("[[[1]]]", 3), nlohmann::json::parse("[[[1]]]"));
}

TEST(JsonInput, ASyntaxErrorNamesItsLineAndColumnAndNothingOfTheText) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"{\"key\": \"s3cr3tValue", "syntax error at line 1, column 21"},
        {"{\n  \"a\": 1,\n  \"key\": \"s3cr3tValue\n}", "syntax error at line 4, column 0"},
        {"{\"key\": \"s3cr3tValue\" \"b\": 1}", "syntax error at line 1, column 25"},
        {"", "syntax error at line 1, column 1"},
        {"[1e99999]", "a number is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string error = ErrorOf(c.text);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(error.find("s3cr3t"), std::string::npos);
    }
}

}  // namespace

namespace {

// A random value up to `depth` levels deep, its strings full of brackets, quotes and escapes.
nlohmann::json RandomValue(std::mt19937& random, int depth) {
    const auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    // Depth 0 always gives a leaf, which ends the recursion; above it one value in four is a leaf
    // too, so depths vary.
    if (depth == 0 || pick(4) == 0) {
        static const char* pieces[] = {"[", "]", "{", "}", "\"", "\\", "\\\"[", "a", "\n"};
        std::string text;
        // Adds zero to five pieces; the 9 in the index must match the length of the array.
        for (int i = pick(6); i > 0; --i)
            text += pieces[pick(9)];
        switch (pick(3)) {
            case 0:
                return text;
            case 1:
                return pick(1000) - 500;
            default:
                return nullptr;
        }
    }
    nlohmann::json value = pick(2) ? nlohmann::json::array() : nlohmann::json::object();
    // Counts down to 0 inclusive, so a container gets one to four members and is never empty.
    for (int i = pick(4); i >= 0; --i) {
        if (value.is_array()) {
            value.push_back(RandomValue(random, depth - 1));
        } else {
            // The index at the end keeps keys distinct, so no member overwrites another; the
            // braces in front put brackets into keys as well.
            value[std::string(size_t(pick(3)), '{') + std::to_string(i)] = RandomValue(random, depth - 1);
        }
    }
    return value;
}

// Counts as the bound does: a scalar is 0, [1] is 1 and [[1]] is 2.
int DepthOf(const nlohmann::json& value) {
    if (!value.is_structured()) return 0;
    int deepest = 0;
    for (const auto& member : value)
        deepest = std::max(deepest, DepthOf(member));
    return deepest + 1;
}

TEST(JsonInput, ARandomizedRunAgreesWithTheDepthOfWhatTheLibraryBuilds) {
    // The fixed seed makes every run draw the same sequence, so a failing step can be repeated.
    std::mt19937 random(20270104);
    for (int step = 0; step < 400; ++step) {
        const nlohmann::json value = RandomValue(random, int(random() % 12));
        // An indent of -1 writes everything on one line, 2 spreads it over indented lines; the
        // depth must come out the same.
        const std::string text = value.dump(random() % 2 ? -1 : 2);
        const int depth = DepthOf(value);
        // Drawn from 0 to 11 like the depth limit above, so both outcomes come up; bound 0 admits
        // scalars only.
        const int bound = int(random() % 12);
        SCOPED_TRACE(text.substr(0, 200));
        ASSERT_EQ(JsonInput::WithinDepth(text, bound), depth <= bound)
            << "depth " << depth << ", bound " << bound;
        if (depth <= bound) {
            ASSERT_EQ(JsonInput::Parse(text, bound), value);
        } else {
            ASSERT_THROW((void)JsonInput::Parse(text, bound), JsonInput::Error);
        }
    }
}

}  // namespace
