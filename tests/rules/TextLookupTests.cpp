// The lookups that follow the client language: texts by id, rich-text sprite fragments and
// per-language item icons.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RulesFixture.h"
#include "runtime/core/Exceptions.h"
#include "tables/catalog/Shop.h"
#include "tables/catalog/Texts.h"
#include "tables/lookups/TextLookups.h"

namespace ET {
namespace {

using RulesTest::Build;
using RulesTest::ScopedLanguage;

// The row is chosen by id and the column by the current language at the time of the call, so one
// table serves every language without being rebuilt.
TEST(GetString, PicksTheColumnOfTheCurrentLanguage) {
    ScopedLanguage language(Language::English);
    const auto table = Build<CharacterConfigCategory>(R"([
        {"Id": 7, "English": "Fire", "German": "Feuer", "Chinese": "火", "ChineseTraditional": "火焰"},
        {"Id": 8, "English": "", "Chinese": "冰"}
    ])");
    struct Case {
        Language language;
        int id;
        const char* text;
    };
    // A language value outside the known ones gives an empty text, not an error and not the
    // English one. A known language whose text is empty or absent gives the same, with no fallback
    // to another column.
    const Case cases[] = {
        {Language::English, 7, "Fire"},    {Language::German, 7, "Feuer"},
        {Language::Chinese, 7, "火"},      {Language::ChineseTraditional, 7, "火焰"},
        {static_cast<Language>(4), 7, ""}, {static_cast<Language>(-1), 7, ""},
        {Language::English, 8, ""},  // empty text
        {Language::German, 8, ""},   // absent text
        {Language::Chinese, 8, "冰"},
    };
    for (const auto& c : cases) {
        language.Set(c.language);
        EXPECT_EQ(GetString(*table, c.id), c.text) << static_cast<int>(c.language) << " " << c.id;
        // The overload without a table reads the instance that Build has just set, so both must
        // agree.
        EXPECT_EQ(GetString(c.id), c.text) << "through the current instance";
    }
}

TEST(GetString, MissingIdRaisesTheTableError) {
    ScopedLanguage language(Language::English);
    const auto table = Build<CharacterConfigCategory>(R"([{"Id": 1, "English": "a"}])");
    try {
        (void)GetString(*table, 99);
        // Without this the test would pass when the lookup returns normally, since the message is
        // checked only in the handler.
        ADD_FAILURE() << "no error";
    } catch (const KeyNotFoundException& e) {
        EXPECT_STREQ(e.what(), "配置找不到，配置表名: CharacterConfig，配置id: 99");
    }
}

TEST(GetRichFont, ScalesBySpriteIndexAndLanguageRow) {
    ScopedLanguage language(Language::German);
    // The language picks the row, 0 for English and 1 for German, and the second argument picks
    // the scale column.
    const auto table = Build<FontScaleCConfigCategory>(R"([
        {"Id": 0, "Scale_0": 100, "Scale_1": 110, "Scale_2": 120},
        {"Id": 1, "Scale_0": 80, "Scale_1": 90, "Scale_2": 95}
    ])");
    EXPECT_EQ(GetRichFont(*table, 12, 0), "<size=80%><sprite=12><size=100%>");
    EXPECT_EQ(GetRichFont(*table, 12, 1), "<size=90%><sprite=12><size=100%>");
    // Indexes 0 and 1 add a closing size tag that returns to 100%. Any other index, shown with 2
    // and -1, reads Scale_2 and leaves the tag out, so that size stays in force for the text after
    // it.
    EXPECT_EQ(GetRichFont(*table, 3, 2), "<size=95%><sprite=3>");
    EXPECT_EQ(GetRichFont(*table, -4, -1), "<size=95%><sprite=-4>");
    language.Set(Language::English);
    EXPECT_EQ(GetRichFont(*table, 5, 0), "<size=100%><sprite=5><size=100%>");

    language.Set(Language::Chinese);
    // Unlike the texts, a language without a scale row is an error.
    EXPECT_THROW((void)GetRichFont(*table, 5, 0), KeyNotFoundException) << "no row for the language";
}

// The translated path joins the folder, the language name and the file name of Icon; the icon's
// own folder is dropped, so UI/Props/gem.png ends in German/gem.png.
TEST(GetIconPathByLanguage, TranslatedLanguagesUseTheMultilingualFolder) {
    ScopedLanguage language(Language::English);
    const auto table = Build<PropCConfigCategory>(R"([
        {"Id": 1, "Icon": "UI/Props/gem.png", "IsMultilingual": 1},
        {"Id": 2, "Icon": "UI/Props/coin.png", "IsMultilingual": 0},
        {"Id": 3, "Icon": "badge.png", "IsMultilingual": 1},
        {"Id": 4, "IsMultilingual": 1}
    ])");
    struct Case {
        Language language;
        int id;
        const char* path;
    };
    // Only a row marked multilingual in a translated language is redirected; English, an unknown
    // language and an unmarked row keep Icon unchanged. A row without an icon gives an empty path,
    // not a bare folder.
    const Case cases[] = {
        {Language::German, 1, "Assets/Bundles/UI/Texture/Multilingual/German/gem.png"},
        {Language::Chinese, 1, "Assets/Bundles/UI/Texture/Multilingual/Chinese/gem.png"},
        {Language::ChineseTraditional, 1,
         "Assets/Bundles/UI/Texture/Multilingual/ChineseTraditional/gem.png"},
        {Language::English, 1, "UI/Props/gem.png"},
        {static_cast<Language>(9), 1, "UI/Props/gem.png"},
        {Language::German, 2, "UI/Props/coin.png"},
        {Language::German, 3, "Assets/Bundles/UI/Texture/Multilingual/German/badge.png"},
        {Language::German, 4, ""},
        {Language::English, 4, ""},
    };
    for (const auto& c : cases) {
        language.Set(c.language);
        EXPECT_EQ(GetIconPathByLanguage(*table, *table->Get(c.id)), c.path)
            << static_cast<int>(c.language) << " " << c.id;
    }
}

}  // namespace
}  // namespace ET
