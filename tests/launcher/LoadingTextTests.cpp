// The built-in resources and the loading screen's texts taken from them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "engine/resources/Resources.h"
#include "launcher/HotFixUpdateStrHelper.h"
#include "runtime/core/Exceptions.h"

namespace ET::Tests {

// The resource is parsed as ordered_json, which keeps the order of the text. The default json type
// would sort its keys, so "10" would come before "2" and the checks on position and language order
// would mean nothing.
TEST(BuiltinResources, LoadingTextHoldsSixteenStringsInEachOfTheFourLanguages) {
    auto text = Engine::Resources::Load("LoadingText");
    ASSERT_TRUE(text);
    auto document = nlohmann::ordered_json::parse(*text);
    std::vector<std::string> languages;
    std::set<std::string> retry;
    for (const auto& [language, entry] : document.items()) {
        SCOPED_TRACE(language);
        languages.push_back(language);
        // A wrong size ends the test here, before entry 15 is read below.
        ASSERT_EQ(entry.size(), 16u);
        int number = 0;
        for (const auto& [key, value] : entry.items()) {
            EXPECT_EQ(key, std::to_string(number++));  // positions are the string numbers
            EXPECT_FALSE(value.get<std::string>().empty());
        }
        // The set merges equal texts, so a language that repeats another's retry caption leaves
        // fewer than four.
        retry.insert(entry["15"].get<std::string>());
    }
    // In the order of the Language values.
    EXPECT_EQ(languages, (std::vector<std::string>{"English", "German", "Chinese", "ChineseTraditional"}));
    EXPECT_EQ(retry.size(), 4u);

    auto config = nlohmann::json::parse(*Engine::Resources::Load("BMConfig"));
    EXPECT_GE(config.at("MaxDownLoadCount").get<int>(), 1);
}

TEST(BuiltinResources, AMissingNameIsAClearError) {
    // The name is one letter longer than the real "LoadingText", so a lookup by prefix would
    // wrongly succeed.
    EXPECT_FALSE(Engine::Resources::Load("LoadingTexts"));
    std::string error;
    EXPECT_TRUE(Engine::Resources::LoadOrError("LoadingTexts", error).empty());
    EXPECT_EQ(error, "no built-in resource named \"LoadingTexts\" (there are: BMConfig, LoadingText)");
}

TEST(HotFixUpdateStrHelper, TextsComeFromTheLanguageEntryByPositionWithoutFallback) {
    HotFixUpdateStrHelper helper;
    EXPECT_THROW((void)helper.GetStr(0), ArgumentOutOfRangeException);  // before Init

    struct Case {
        int32_t language;
        int32_t number;
        const char* text;
    };
    // Languages 2 and 3 give the same caption in different scripts, which tells the two Chinese
    // entries apart.
    const Case cases[] = {{0, 15, "Retry"}, {1, 15, "Erneut versuchen"},        {2, 15, "重试"},
                          {3, 15, "重試"},  {0, 8, "Downloading resources..."}, {2, 14, "提示"}};
    for (const Case& c : cases) {
        helper.Init(c.language);
        EXPECT_EQ(helper.GetStr(c.number), c.text);
    }

    // A language or string the resource lacks fails and leaves the stored entry as it was.
    EXPECT_THROW(helper.Init(4), ArgumentOutOfRangeException);
    EXPECT_THROW(helper.Init(-1), ArgumentOutOfRangeException);
    // The last case chose language 2, so its string 14 must survive both failed calls.
    EXPECT_EQ(helper.GetStr(14), "提示");
    // Positions run from 0 to 15, so 16 is the first one past the end.
    EXPECT_THROW((void)helper.GetStr(16), ArgumentOutOfRangeException);
    EXPECT_THROW((void)helper.GetStr(-1), ArgumentOutOfRangeException);
}

}  // namespace ET::Tests
