// The build hooks of the text columns: which quote each column normalises, which columns keep their
// normalised text, the daily-goods bracket removal, the questionnaire's columns by name, the prop
// rarity default, the donation alias keys, and the failures that name table, row and column.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "TablesTestSupport.h"
#include "runtime/LogCapture.h"
#include "tables/catalog/Account.h"
#include "tables/catalog/Shop.h"
#include "tables/catalog/Tasks.h"
#include "tables/framework/TableErrors.h"

namespace ET::Tests {
namespace {

// U+2019 as the columns hold it.
const std::string Q = "\xE2\x80\x99";

// Test texts write a backtick where the column holds a right quote, which takes three bytes in
// UTF-8 and is hard to tell from an apostrophe in source code.
std::string Quoted(std::string text) {
    std::string out;
    for (char c : text)
        out += c == '`' ? Q : std::string(1, c);
    return out;
}

// A JSON row array with one text column set: `text` becomes a JSON string.
std::string Row(int32_t id, const std::string& column, const std::string& text,
                const std::string& more = "") {
    // `dump` escapes quotes and backslashes, so callers pass the column text exactly as the hook
    // will see it.
    nlohmann::json row = {{"Id", id}, {column, text}};
    // `more` has to be a JSON object. Its members are merged into the row and replace members of
    // the same name.
    if (!more.empty()) row.update(nlohmann::json::parse(more));
    return row.dump();
}

// The opening bracket accounts for one character, so a size above 1 means that a row is already
// there and a comma is needed.
std::string Rows(std::initializer_list<std::string> rows) {
    std::string out = "[";
    for (const auto& row : rows)
        out += (out.size() > 1 ? "," : "") + row;
    return out + "]";
}

// Turns the outcome into a string: the message of the failure, or "built" when there was none.
// Only the project's Exception is caught, so any other exception type escapes and fails the test.
// The table has to be named explicitly, as it can't be deduced from the argument.
template <class Table>
std::string BuildError(const std::string& rowsJson) {
    try {
        BuildFromJson<Table>(rowsJson);
    } catch (const Exception& e) {
        return e.what();
    }
    return "built";
}

TEST(TextHooks, DailyGoodsDropsItsBracketsAndStoresTheNormalisedText) {
    auto table =
        BuildFromJson<DailyGoodsConfigCategory>(Rows({Row(1, "product", "[{'id':3,'quantity':1.5}]")}));
    const auto& row = *table->Get(1);
    EXPECT_EQ(row.Product.id, 3);
    EXPECT_EQ(row.Product.quantity, 1.5);
    // The column itself changes: the outer brackets are gone and the apostrophes have become
    // double quotes, the same text that was parsed into Product.
    EXPECT_EQ(row.product, R"({"id":3,"quantity":1.5})");
}

TEST(TextHooks, RightQuoteColumnsIgnoreApostrophesAndKeepTheirText) {
    const std::string rewards = Quoted("[{`id`:7,`quantity`:2.5,`relateArena`:3,`extra`:1},{`id`:8}]");
    auto tasks = BuildFromJson<TaskConfigCategory>(Rows({Row(1, "Rewards", rewards)}));
    const auto& parsed = tasks->Get(1)->taskRewards;
    // ASSERT stops the test here, because indexing a shorter vector below would be undefined.
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0].id, 7);
    EXPECT_FLOAT_EQ(parsed[0].quantity, 2.5f);
    EXPECT_EQ(parsed[0].relateArena, 3);
    EXPECT_EQ(parsed[1].quantity, 0) << "an absent key stays 0";
    // Only the parsing sees double quotes; the column still holds the right quotes it was loaded
    // with.
    EXPECT_EQ(tasks->Get(1)->Rewards, rewards) << "no store back";

    auto stages = BuildFromJson<TaskRewardsConfigCategory>(
        Rows({Row(4, "Rewards", Quoted("[{`id`:9,`quantity`:10}]"))}));
    ASSERT_EQ(stages->Get(4)->taskStageRewards.size(), 1u);
    EXPECT_EQ(stages->Get(4)->taskStageRewards[0].quantity, 10);

    // Apostrophes are not converted in this column, so the JSON parser rejects the text.
    const std::string error = BuildError<TaskConfigCategory>(Rows({Row(5, "Rewards", "[{'id':7}]")}));
    // `rfind` with position 0 matches at the start or not at all, which makes it a prefix test.
    // The rest of the message is the JSON library's wording and is left unchecked.
    EXPECT_EQ(error.rfind("TaskConfigCategory: row 5, column Rewards: ", 0), 0u) << error;
}

TEST(TextHooks, ApostropheColumnsParseWithoutStoringBack) {
    auto arena = BuildFromJson<ArenaRewardConfigCategory>(
        Rows({Row(1, "Reward", "[{'id':100001,'quantity':5,'uid':2}]")}));
    ASSERT_EQ(arena->Get(1)->rewardList.size(), 1u);
    EXPECT_EQ(arena->Get(1)->rewardList[0].id, 100001);
    EXPECT_EQ(arena->Get(1)->rewardList[0].uid, 2);
    // The quotes are replaced in the text being parsed, not in the column, so the apostrophes are
    // still there.
    EXPECT_EQ(arena->Get(1)->Reward, "[{'id':100001,'quantity':5,'uid':2}]");

    auto activity = BuildFromJson<ActivityConfigCategory>(
        R"([{"Id":3,"StartTime":"{'year':2026,'month':12,'day':24}","EndTime":"{'year':2027,'month':1,'day':2}",
             "Reward":"[[{'id':1,'quantity':2}],[],[{'id':3},{'id':4}]]","Consume":"[{'id':5,'quantity':60}]",
             "DailyDuration":"[[10,12],[18,22]]"}])");
    const auto& row = *activity->Get(3);
    EXPECT_EQ(row.startTime.year, 2026);
    EXPECT_EQ(row.startTime.day, 24);
    EXPECT_EQ(row.endTime.month, 1);
    // Reward is a list of groups. The empty group keeps its place, so ids 3 and 4 are found at
    // index 2 and not at index 1.
    ASSERT_EQ(row.rewardList.size(), 3u);
    EXPECT_EQ(row.rewardList[2][1].id, 4);
    EXPECT_TRUE(row.rewardList[1].empty());
    EXPECT_EQ(row.costList[0].quantity, 60);
    // Each inner pair stays a list of its own, in the order of the text.
    EXPECT_EQ(row.durationLlist, (std::vector<std::vector<int32_t>>{{10, 12}, {18, 22}}));
    EXPECT_EQ(row.StartTime, "{'year':2026,'month':12,'day':24}");
}

TEST(TextHooks, UnnormalisedColumnsNeedDoubleQuotes) {
    auto goods =
        BuildFromJson<CashPaidGoodsConfigCategory>(Rows({Row(1, "product", R"([{"id":2,"quantity":3}])")}));
    EXPECT_EQ(goods->Get(1)->productList[0].quantity, 3);
    auto levels = BuildFromJson<AccountExpConfigCategory>(Rows({Row(2, "PlayerUpGet", R"([{"id":4}])")}));
    EXPECT_EQ(levels->Get(2)->rewardList[0].id, 4);

    // These hooks replace no quotes at all, so apostrophe text reaches the JSON parser as it is
    // and fails. The check accepts any failure message.
    EXPECT_NE(BuildError<CashPaidGoodsConfigCategory>(Rows({Row(1, "product", "[{'id':2}]")})), "built");
    EXPECT_NE(BuildError<AccountExpConfigCategory>(Rows({Row(1, "PlayerUpGet", "[{'id':2}]")})), "built");
}

TEST(TextHooks, StoredBackColumnsKeepTheirNormalisedText) {
    // Id 0 is an ordinary key, so this row can be looked up like any other.
    auto friends = BuildFromJson<FriendInvitedRewardsConfigCategory>(
        Rows({Row(0, "Reward", "[{'id':1,'quantity':2}]")}));
    EXPECT_EQ(friends->Get(0)->Reward, R"([{"id":1,"quantity":2}])");
    EXPECT_EQ(friends->Get(0)->rewards[0].quantity, 2);

    auto lucky = BuildFromJson<LuckCardConfigCategory>(
        R"([{"Id":1,"cards1":"{'id':1}","cards2":"{'id':2,'quantity':3}","cards3":"{'id':3}","cards4":"{}"}])");
    EXPECT_EQ(lucky->Get(1)->Cards2.quantity, 3);
    EXPECT_EQ(lucky->Get(1)->Cards3.id, 3);
    // An empty object is accepted as a record whose members stay 0. Leaving the column out is a
    // failure, as a later test shows for cards3.
    EXPECT_EQ(lucky->Get(1)->Cards4.id, 0);
    EXPECT_EQ(lucky->Get(1)->cards2, R"({"id":2,"quantity":3})");

    // The capture has to exist before the build, because the hook logs while the table is being
    // built.
    LogCapture log;
    auto gifts = BuildFromJson<OptSpecialGiftConfigCategory>(Rows(
        {Row(1, "RewardKeyList", "[{'id':5,'limitNum':1},{'id':6,'limitNum':2},{'id':5,'limitNum':3}]")}));
    const auto& keys = *gifts->Get(1)->giftKeyList;
    // Id 5 occurs twice and both entries are kept in order, so this is a plain list and not keyed
    // by id.
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_EQ(keys[2].limitNum, 3);
    EXPECT_EQ(gifts->Get(1)->RewardKeyList,
              R"([{"id":5,"limitNum":1},{"id":6,"limitNum":2},{"id":5,"limitNum":3}])");
    // Comparing the whole list shows that the build logged the normalised text once and nothing
    // else at Info level.
    EXPECT_EQ(
        log.Messages(LogKind::Info),
        std::vector<std::string>{R"([{"id":5,"limitNum":1},{"id":6,"limitNum":2},{"id":5,"limitNum":3}])"});
}

TEST(TextHooks, SeasonRewardsReadTheRangeWithRightQuotesAndStoreTheRewards) {
    // One row mixes both quote styles: Range uses right quotes and Rewards uses apostrophes. Each
    // column's hook has to replace its own kind.
    const std::string row =
        Row(1, "Range", Quoted("{`min`:100,`max`:199}"), R"({"Rewards":"[{'id':9,'quantity':1}]"})");
    auto league = BuildFromJson<LeagueSeasonRewardConfigCategory>(Rows({row}));
    auto personal = BuildFromJson<PersonalSeasonRewardConfigCategory>(Rows({row}));
    EXPECT_EQ(league->Get(1)->limitRange.min, 100);
    EXPECT_EQ(league->Get(1)->limitRange.max, 199);
    // Range keeps its original right quotes while Rewards is overwritten with the normalised text,
    // so the two columns of one row differ in this.
    EXPECT_EQ(league->Get(1)->Range, Quoted("{`min`:100,`max`:199}"));
    EXPECT_EQ(league->Get(1)->Rewards, R"([{"id":9,"quantity":1}])");
    EXPECT_EQ(personal->Get(1)->rewards[0].id, 9);
    EXPECT_EQ(personal->Get(1)->limitRange.max, 199);
}

TEST(TextHooks, FailuresNameTheTableRowAndColumnAndEarlierRowsKeepTheirValues) {
    struct Case {
        const char* name;
        std::string rows;
        std::string start;
    };
    // The row number is the row's Id here. Texts starting with [json.exception come from the JSON
    // library, so only their beginning is compared; the others are the project's own wording.
    const std::vector<Case> cases = {
        {"absent text", R"([{"Id":4}])",
         "ArenaRewardConfigCategory: row 4, column Reward: the column has no text"},
        {"not JSON", Rows({Row(5, "Reward", "[{'id':}]")}),
         "ArenaRewardConfigCategory: row 5, column Reward: [json.exception.parse_error"},
        {"wrong shape", Rows({Row(6, "Reward", "{'id':1}")}),
         "ArenaRewardConfigCategory: row 6, column Reward: [json.exception.type_error"},
        {"text for a number", Rows({Row(7, "Reward", "[{'id':'one'}]")}),
         "ArenaRewardConfigCategory: row 7, column Reward: member id is not a number: \"one\""},
        {"number out of range", Rows({Row(8, "Reward", "[{'id':1e30}]")}),
         "ArenaRewardConfigCategory: row 8, column Reward: member id is out of range: 1e+30"},
        {"element not a record", Rows({Row(9, "Reward", "[1]")}),
         "ArenaRewardConfigCategory: row 9, column Reward: a Prop is a JSON object, not 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = BuildError<ArenaRewardConfigCategory>(c.rows);
        EXPECT_EQ(error.rfind(c.start, 0), 0u) << error;
    }

    // The hook goes through the rows in order and stops at the first failure: row 1 is parsed,
    // "oops" in row 2 throws, and row 3 is never reached.
    EXPECT_THROW(
        BuildFromJson<ArenaRewardConfigCategory>(
            Rows({Row(1, "Reward", "[{'id':1}]"), Row(2, "Reward", "oops"), Row(3, "Reward", "[{'id':3}]")})),
        TableTextException);
    const auto& partial = *ArenaRewardConfigCategory::Instance;
    EXPECT_EQ(partial.Get(1)->rewardList.size(), 1u);
    // Get(3) still succeeds, since all rows were keyed before the hook started; only the parsed
    // list is missing.
    EXPECT_TRUE(partial.Get(3)->rewardList.empty());

    EXPECT_EQ(BuildError<LuckCardConfigCategory>(R"([{"Id":2,"cards1":"{}","cards2":"{}","cards4":"{}"}])"),
              "LuckCardConfigCategory: row 2, column cards3: the column has no text");
    // 3000000000 is above 2147483647, the largest 32-bit signed value, so the element is refused
    // instead of wrapping to a negative number.
    EXPECT_EQ(
        BuildError<ActivityConfigCategory>(
            R"([{"Id":3,"StartTime":"{}","EndTime":"{}","Reward":"[]","Consume":"[]","DailyDuration":"[[1,3000000000]]"}])"),
        "ActivityConfigCategory: row 3, column DailyDuration: an element is out of range: 3000000000");
    EXPECT_EQ(BuildError<DailyGoodsConfigCategory>(R"([{"Id":2}])"),
              "DailyGoodsConfigCategory: row 2, column product: the column has no text");
}

TEST(TextHooks, DeepOrHugeTextsFailWithAShortMessageNamingTheSite) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string longText(100000, 'x');
    struct Case {
        const char* name;
        std::string rows;
        std::string start;
        std::string contains;
    };
    // The depth limit is inclusive: 65 levels fail on depth, while 64 get past it and fail on
    // shape. The last case nests 60 lists inside a list and an object, 62 levels in all, so it too
    // gets past the limit and reaches the number check.
    const std::vector<Case> cases = {
        {"100,000 nested brackets", Rows({Row(1, "Reward", deep)}),
         "ArenaRewardConfigCategory: row 1, column Reward: ", "nested deeper than 64 levels"},
        {"65 levels", Rows({Row(2, "Reward", std::string(65, '[') + std::string(65, ']'))}),
         "ArenaRewardConfigCategory: row 2, column Reward: ", "nested deeper than 64 levels"},
        {"64 levels of the wrong shape",
         Rows({Row(3, "Reward", std::string(64, '[') + std::string(64, ']'))}),
         "ArenaRewardConfigCategory: row 3, column Reward: ", "a Prop is a JSON object, not an array"},
        {"a long text for a number", Rows({Row(4, "Reward", "[{'id':'" + longText + "'}]")}),
         "ArenaRewardConfigCategory: row 4, column Reward: member id is not a number: \"xxxx", ""},
        {"a long unterminated text", Rows({Row(5, "Reward", "[{'id':'" + longText)}),
         "ArenaRewardConfigCategory: row 5, column Reward: [json.exception.parse_error", ""},
        {"a nested list for a number",
         Rows({Row(6, "Reward", "[{'id':" + std::string(60, '[') + std::string(60, ']') + "}]")}),
         "ArenaRewardConfigCategory: row 6, column Reward: member id is not a number: an array", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string error = BuildError<ArenaRewardConfigCategory>(c.rows);
        EXPECT_EQ(error.rfind(c.start, 0), 0u) << error.substr(0, 300);
        // Searching for an empty string finds it at position 0, so cases without a second text
        // pass this check.
        EXPECT_NE(error.find(c.contains), std::string::npos) << error.substr(0, 300);
        // A bound on the whole message proves that a text of 100,000 or more characters is not
        // copied into it.
        EXPECT_LT(error.size(), 400u);
    }

    // Fifty lists inside the two outer ones make 52 levels, below the limit, so the failure
    // concerns the element and not the depth.
    const std::string durations =
        R"([{"Id":7,"StartTime":"{}","EndTime":"{}","Reward":"[]","Consume":"[]","DailyDuration":"[[)" +
        std::string(50, '[') + std::string(50, ']') + R"(]]"}])";
    const std::string error = BuildError<ActivityConfigCategory>(durations);
    EXPECT_EQ(error,
              "ActivityConfigCategory: row 7, column DailyDuration: an element is not a number: an array");
}

TEST(TextHooks, IntegerMembersTakeOnlyNumbersTheyCanHold) {
    struct Case {
        std::string reward;
        std::string error;  // empty: builds
        int64_t id = 0;
    };
    // 2^63 is the first double above the 64-bit range; 2^63 - 1024 the last one inside it.
    const std::vector<Case> cases = {
        {"[{'id':9.2233720368547758e18}]", "member id is out of range: 9.223372036854776e+18"},
        {"[{'id':1.8e19}]", "member id is out of range: 1.8e+19"},
        {"[{'id':9.2233720368547748e18}]", "", 9223372036854774784},
        {"[{'id':-9.2233720368547758e18}]", "", std::numeric_limits<int64_t>::min()},
        {"[{'id':-9.2233720368547778e18}]", "member id is out of range: -9.223372036854778e+18"},
        {"[{'id':9223372036854775807}]", "", std::numeric_limits<int64_t>::max()},
        {"[{'id':9223372036854775808}]", "member id is out of range: 9223372036854775808"},
    };
    // The range is not symmetric: -2^63 is accepted as a double, 2^63 is not. The next double
    // below -2^63 lies 2048 further down and is refused. The last two literals have no fraction or
    // exponent, so they are read as integers and compared exactly: 2^63 - 1 fits and 2^63 does
    // not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reward);
        const std::string error = BuildError<ArenaRewardConfigCategory>(Rows({Row(1, "Reward", c.reward)}));
        if (c.error.empty()) {
            // ASSERT is needed because a failed build would leave a partial Instance for the next
            // line to read.
            ASSERT_EQ(error, "built");
            EXPECT_EQ(ArenaRewardConfigCategory::Instance->Get(1)->rewardList.at(0).id, c.id);
        } else {
            EXPECT_EQ(error, "ArenaRewardConfigCategory: row 1, column Reward: " + c.error);
        }
    }

    // 32-bit members: a fraction is cut off, so the bound is on the whole part.
    struct RangeCase {
        std::string min;
        std::string error;
        int32_t value = 0;
    };
    // 2147483647.75 is cut to the largest value and -2147483648.75 to the smallest, so both build.
    // 2147483648.0 has a whole part one too large. The same number without the point is read as an
    // integer and refused as well, and each message repeats the number in the form it was read.
    const std::vector<RangeCase> ranges = {
        {"2147483648.0", "member min is out of range: 2147483648.0"},
        {"2147483647.75", "", std::numeric_limits<int32_t>::max()},
        {"-2147483648.75", "", std::numeric_limits<int32_t>::min()},
        {"-2147483649.0", "member min is out of range: -2147483649.0"},
        {"2147483648", "member min is out of range: 2147483648"},
        {"1e300", "member min is out of range: 1e+300"},
    };
    for (const RangeCase& c : ranges) {
        SCOPED_TRACE(c.min);
        // Rewards gets a valid empty list, so any failure comes from Range.
        const std::string error = BuildError<LeagueSeasonRewardConfigCategory>(
            Rows({Row(1, "Range", Quoted("{`min`:" + c.min + "}"), R"({"Rewards":"[]"})")}));
        if (c.error.empty()) {
            ASSERT_EQ(error, "built");
            EXPECT_EQ(LeagueSeasonRewardConfigCategory::Instance->Get(1)->limitRange.min, c.value);
        } else {
            EXPECT_EQ(error, "LeagueSeasonRewardConfigCategory: row 1, column Range: " + c.error);
        }
    }
    // 1e39 fits a double but not a float, whose largest value is about 3.4e38.
    EXPECT_EQ(BuildError<TaskConfigCategory>(Rows({Row(1, "Rewards", Quoted("[{`quantity`:1e39}]"))})),
              "TaskConfigCategory: row 1, column Rewards: member quantity is out of range: 1e+39");
}

TEST(TextHooks, EmptyTextParsesToTheEmptyValue) {
    // The column is present but empty, which gives an empty list. An absent column is a failure
    // instead.
    auto arena = BuildFromJson<ArenaRewardConfigCategory>(Rows({Row(1, "Reward", "")}));
    EXPECT_TRUE(arena->Get(1)->rewardList.empty());
    auto goods = BuildFromJson<DailyGoodsConfigCategory>(Rows({Row(1, "product", "[]")}));
    EXPECT_EQ(goods->Get(1)->Product.id, 0) << "[] without its brackets is empty text";
    // Both columns of this table accept empty text, and a record parsed from it keeps its zero
    // members.
    auto season = BuildFromJson<LeagueSeasonRewardConfigCategory>(R"([{"Id":1,"Range":"","Rewards":""}])");
    EXPECT_EQ(season->Get(1)->limitRange.max, 0);
}

TEST(BuildHooks, QuestionnaireReadsItsOptionColumnsByName) {
    struct Case {
        const char* row;
        std::vector<int32_t> options;
    };
    // ChoseNum says how many option columns are read, starting at Option1. With 3 the hook reads
    // 7, 0 and 9, skips the zero and never looks at Option4. A count of 0 or below reads nothing.
    // With 18 the absent columns in between count as zero and are skipped, leaving 1, 17 and 18.
    const std::vector<Case> cases = {
        {R"({"Id":1,"ChoseNum":3,"Option1":7,"Option2":0,"Option3":9,"Option4":11})", {7, 9}},
        {R"({"Id":2,"ChoseNum":0,"Option1":7})", {}},
        {R"({"Id":3,"ChoseNum":-2,"Option1":7})", {}},
        {R"({"Id":4,"ChoseNum":18,"Option1":1,"Option17":17,"Option18":18})", {1, 17, 18}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        auto table = BuildFromJson<QuestionnaireConfigCategory>(std::string("[") + c.row + "]");
        EXPECT_EQ(table->GetOne()->optionList, c.options);
    }
    // Option18 is the last such column, so a count of 19 fails on the lookup by name, whatever the
    // other options hold.
    EXPECT_EQ(BuildError<QuestionnaireConfigCategory>(R"([{"Id":5,"ChoseNum":19}])"),
              "QuestionnaireConfigCategory: row 5, column Option19: no such column (ChoseNum is 19)");
}

TEST(BuildHooks, PropRarityZeroBecomesCommon) {
    auto props =
        BuildFromJson<PropConfigCategory>(R"([{"Id":1,"Rarity":500003},{"Id":2},{"Id":3,"Rarity":7}])");
    EXPECT_EQ(props->Get(1)->Rarity, 500003);
    // Row 2 has no Rarity at all, which reads as 0, so a missing value gets the default too.
    EXPECT_EQ(props->Get(2)->Rarity, 500001);
    // Only zero is replaced. Any other number passes through without a check against known
    // rarities.
    EXPECT_EQ(props->Get(3)->Rarity, 7);
}

TEST(BuildHooks, DonationLevelsTenToTwentyThreeAliasLevelNine) {
    // Levels 1 to 9 are the smallest complete input for this test: level 9 must exist, and ids 10
    // to 23 must be free for the aliases.
    std::string rows = "[";
    for (int i = 1; i <= 9; ++i)
        rows += (i > 1 ? "," : "") + std::string(R"({"Id":)") + std::to_string(i) + "}";
    auto table = BuildFromJson<DonationGrowUpConfigCategory>(rows + "]");
    EXPECT_TRUE(table->Contain(23));
    EXPECT_FALSE(table->Contain(24));
    // Nine rows from the file plus fourteen aliases, 10 to 23, give 23 keys.
    EXPECT_EQ(table->GetAll().size(), 23u);
    // Aliases exist in the dictionary only. Code that walks Rows sees each level once, while code
    // that walks GetAll meets the row of level 9 fifteen times.
    EXPECT_EQ(table->Rows().size(), 9u);
    // An alias is the same row object and not a copy, so a change to level 9 shows at levels 10 to
    // 23.
    EXPECT_EQ(table->Get(15).get(), table->Get(9).get());
    std::vector<int32_t> keys;
    for (const auto& [key, row] : table->GetAll())
        keys.push_back(key);
    EXPECT_EQ(keys.front(), 1);
    // The aliases follow the file's rows in iteration order, so the tenth key is 10.
    EXPECT_EQ(keys[9], 10);
    EXPECT_EQ(keys.back(), 23);

    // Without level 9 the hook's own lookup fails, so the error is the general one for a missing
    // id.
    EXPECT_EQ(BuildError<DonationGrowUpConfigCategory>(R"([{"Id":1}])"),
              "配置找不到，配置表名: DonationGrowUpConfig，配置id: 9");
    // The hook adds 10 and 11, then collides with the row 12 that the file already holds. A file
    // may therefore not define levels 10 to 23 itself.
    EXPECT_EQ(BuildError<DonationGrowUpConfigCategory>(R"([{"Id":9},{"Id":12}])"),
              "DonationGrowUpConfigCategory: An item with the same key has already been added. Key: 12");
}

}  // namespace
}  // namespace ET::Tests
