// The lookups that encode game rules: arena level by score, donation row by score, friend-invite
// threshold, task reward rows, unit upgrade figures, available cards per camp, item rarity and
// avatar icon, gift limits, and the reward box figures. Each fixture is a small table built through
// its real table file; the expected figures are worked out by hand from the rows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "RulesFixture.h"
#include "runtime/core/Exceptions.h"
#include "tables/catalog/Account.h"
#include "tables/catalog/Shop.h"
#include "tables/catalog/Tasks.h"
#include "tables/catalog/Units.h"
#include "tables/catalog/ValueSets.h"

namespace ET {
namespace {

using RulesTest::Build;
using ::testing::ElementsAre;

// The message of the not-found error that `call` raises, or a failure.
template <class F>
std::string NotFound(F&& call) {
    // Only KeyNotFoundException is caught. Another exception type leaves this helper and fails the
    // test by itself, so a wrong kind of error is not mistaken for a wrong message.
    try {
        call();
    } catch (const KeyNotFoundException& e) {
        return e.what();
    }
    // ADD_FAILURE records the failure and carries on, which a function returning a value needs, as
    // the fatal macros only compile in functions returning void. The empty string then also fails
    // the caller's comparison.
    ADD_FAILURE() << "no KeyNotFoundException";
    return {};
}

// Builds the message a table gives for a missing row. The id is 64 bits wide so that a test can
// expect an id below the int range.
std::string TableMessage(const char* row, int64_t id) {
    return std::string("配置找不到，配置表名: ") + row + "，配置id: " + std::to_string(id);
}

// ---- Arena level by score ----

TEST(GetArenaLevelByScore, LastMatchWinsAndTheRowKeyedCountMinusOneCaps) {
    // Four rows: the row keyed 3 (n - 1) caps at 299, although row 4 covers 300 to 399.
    const auto table = Build<ArenaConfigCategory>(R"([
        {"Id": 1, "MinScore": 0, "MaxScore": 99},
        {"Id": 2, "MinScore": 100, "MaxScore": 199},
        {"Id": 3, "MinScore": 199, "MaxScore": 299},
        {"Id": 4, "MinScore": 300, "MaxScore": 399}
    ])");
    // 199 lies in rows 2 and 3 and the later row wins. 299 is the MaxScore of the row keyed 3, so
    // from there on the answer is 14, even for 350, which row 4 covers. A score below every row
    // gives level 1.
    const std::pair<int, int> cases[] = {
        {-5, 1}, {0, 1}, {99, 1}, {100, 2}, {198, 2}, {199, 3}, {298, 3}, {299, 14}, {350, 14}, {100000, 14},
    };
    for (const auto& [score, level] : cases)
        EXPECT_EQ(table->GetArenaLevelByScore(score), level) << score;
}

TEST(GetArenaLevelByScore, NeverAboveFourteenAndFailsWithoutTheCapRow) {
    // With three rows the cap comes from the row keyed 2, whose MaxScore of 100 is above all the
    // scores tried here. The result is therefore the matching row's Id, held to at most 14.
    const auto wide = Build<ArenaConfigCategory>(R"([
        {"Id": 1, "MinScore": 0, "MaxScore": 9},
        {"Id": 20, "MinScore": 10, "MaxScore": 19},
        {"Id": 2, "MinScore": 20, "MaxScore": 100}
    ])");
    EXPECT_EQ(wide->GetArenaLevelByScore(15), 14) << "row 20 matches, capped";
    EXPECT_EQ(wide->GetArenaLevelByScore(5), 1);
    EXPECT_EQ(wide->GetArenaLevelByScore(50), 2);

    // The cap row is a dictionary key lookup: its own error, not the table's message.
    const auto noCapRow = Build<ArenaConfigCategory>(R"([{"Id": 5, "MinScore": 0, "MaxScore": 10}])");
    // One row makes the cap key 1 - 1 = 0. The lookup fails although score 3 lies inside row 5, so
    // a matching row does not spare the table its cap row.
    EXPECT_EQ(NotFound([&] { (void)noCapRow->GetArenaLevelByScore(3); }),
              "The given key '0' was not present in the dictionary.");
    // With no rows the cap key is 0 - 1 = -1, and the call fails instead of falling back to level
    // 1.
    const auto empty = Build<ArenaConfigCategory>("[]");
    EXPECT_EQ(NotFound([&] { (void)empty->GetArenaLevelByScore(3); }),
              "The given key '-1' was not present in the dictionary.");
}

// ---- Donation row by score ----

TEST(GetDonationConfigByScore, FirstFileRowInRangeIgnoringAliasKeys) {
    // Rows 2 and 3 overlap from 200 to 250, which is what makes the order of the search visible.
    const auto table = Build<DonationGrowUpConfigCategory>(R"([
        {"Id": 1, "ScoreMin": 0, "ScoreMax": 99},
        {"Id": 2, "ScoreMin": 100, "ScoreMax": 250},
        {"Id": 3, "ScoreMin": 200, "ScoreMax": 299},
        {"Id": 4, "ScoreMin": 300, "ScoreMax": 399},
        {"Id": 5, "ScoreMin": 400, "ScoreMax": 499},
        {"Id": 6, "ScoreMin": 500, "ScoreMax": 599},
        {"Id": 7, "ScoreMin": 600, "ScoreMax": 699},
        {"Id": 8, "ScoreMin": 700, "ScoreMax": 799},
        {"Id": 9, "ScoreMin": 800, "ScoreMax": 900}
    ])");
    // 220 fits rows 2 and 3 and the first in the file wins, the opposite of the arena lookup. 251
    // is the first score that only row 3 covers.
    const std::pair<int, int> cases[] = {{0, 1}, {99, 1}, {220, 2}, {251, 3}, {900, 9}};
    for (const auto& [score, id] : cases) {
        const auto row = table->GetDonationConfigByScore(score);
        // Stops the test before the null row would be read on the next line.
        ASSERT_NE(row, nullptr) << score;
        EXPECT_EQ(row->Id, id) << score;
    }
    // A score outside all the ranges gives a null row, not an exception, so callers have to check
    // the result.
    EXPECT_EQ(table->GetDonationConfigByScore(-1), nullptr);
    EXPECT_EQ(table->GetDonationConfigByScore(901), nullptr);
    EXPECT_EQ(table->GetAll().size(), 23u) << "nine rows and fourteen aliases; the search walks the nine";
}

// ---- Friend-invite threshold ----

TEST(GetLastLevelNum, ReadsTheLevelBelow) {
    // Level n reads ReachNum from the row keyed n - 1. Level 3 gives 8 from row 2, though the
    // table has no row 3.
    const auto table = Build<FriendInvitedRewardsConfigCategory>(R"([
        {"Id": 0, "ReachNum": 1, "Reward": "[]"},
        {"Id": 1, "ReachNum": 3, "Reward": "[]"},
        {"Id": 2, "ReachNum": 8, "Reward": "[]"}
    ])");
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 3}, {3, 8}};
    for (const auto& [level, reach] : cases)
        EXPECT_EQ(table->GetLastLevelNum(level), reach) << level;
    // The error names the row that was looked up, 4 - 1 = 3, and not the level passed in.
    EXPECT_EQ(NotFound([&] { (void)table->GetLastLevelNum(4); }),
              TableMessage("FriendInvitedRewardsConfig", 3));

    // Level 0 answers 0 without any lookup, so it works in a table that has no row 0. Level 1 does
    // need that row and fails.
    const auto noRowZero =
        Build<FriendInvitedRewardsConfigCategory>(R"([{"Id": 1, "ReachNum": 3, "Reward": "[]"}])");
    EXPECT_EQ(noRowZero->GetLastLevelNum(0), 0);
    EXPECT_EQ(NotFound([&] { (void)noRowZero->GetLastLevelNum(1); }),
              TableMessage("FriendInvitedRewardsConfig", 0));
}

TEST(GetLastLevelNum, TheLowestLevelHasNoLevelBelowEvenBesideTheHighestRow) {
    // A wrapping level - 1 would read the row keyed INT32_MAX; the level below INT32_MIN is no key.
    const auto table =
        Build<FriendInvitedRewardsConfigCategory>(R"([{"Id": 2147483647, "ReachNum": 5, "Reward": "[]"}])");
    // The expected id, -2147483649, is worked out in 64 bits because the subtraction would
    // overflow an int.
    EXPECT_EQ(NotFound([&] { (void)table->GetLastLevelNum(std::numeric_limits<int>::min()); }),
              TableMessage("FriendInvitedRewardsConfig", int64_t(std::numeric_limits<int>::min()) - 1));
}

// ---- Task reward rows ----

TEST(TaskRewardRows, ByTypeInTableOrderAndFirstByTypeAndStage) {
    // The Ids are out of order on purpose, so file order can be told apart from order by Id.
    const auto table = Build<TaskRewardsConfigCategory>(R"([
        {"Id": 4, "TaskType": 1, "StageId": 1, "Rewards": "[]"},
        {"Id": 2, "TaskType": 2, "StageId": 1, "Rewards": "[]"},
        {"Id": 3, "TaskType": 1, "StageId": 2, "Rewards": "[]"},
        {"Id": 1, "TaskType": 1, "StageId": 2, "Rewards": "[]"}
    ])");
    std::vector<int> ids;
    for (const auto& row : table->GetListByTaskType(1))
        ids.push_back(row->Id);
    // ElementsAre checks both the count and the order: a list sorted by Id would be 1, 3, 4 and
    // fail.
    EXPECT_THAT(ids, ElementsAre(4, 3, 1));
    EXPECT_TRUE(table->GetListByTaskType(9).empty());

    // Rows 3 and 1 both have type 1 and stage 2, and row 3 is returned because it comes first in
    // the file. The null check must stay ahead of the line that reads the Id.
    ASSERT_NE(table->GetConfigByTypeAndStage(1, 2), nullptr);
    EXPECT_EQ(table->GetConfigByTypeAndStage(1, 2)->Id, 3);
    EXPECT_EQ(table->GetConfigByTypeAndStage(2, 1)->Id, 2);
    // Type 2 and stage 2 both occur in the table, but in no single row, so both fields have to
    // match together.
    EXPECT_EQ(table->GetConfigByTypeAndStage(2, 2), nullptr);

    const auto empty = Build<TaskRewardsConfigCategory>("[]");
    EXPECT_TRUE(empty->GetListByTaskType(1).empty());
    EXPECT_EQ(empty->GetConfigByTypeAndStage(1, 1), nullptr);
}

// ---- Unit upgrade figures ----

class UnitUpgrade : public ::testing::Test {
protected:
    // Rows 1, 2, 3 and 14; no row 13 and no row 4.
    Ref<UnitUpInfoConfigCategory> table = Build<UnitUpInfoConfigCategory>(R"([
        {"Id": 1, "SpendCoin1": 10, "SpendCoin2": 20, "SpendCoin3": 30, "SpendCoin4": 40,
         "SpendCardNum1": 1, "SpendCardNum2": 2, "SpendCardNum3": 3, "SpendCardNum4": 4,
         "UpCritRate1": 5, "UpCritRate2": 6, "UpCritRate3": 7, "UpCritRate4": 8,
         "UpExp1": 100, "UpExp2": 200, "UpExp3": 300, "UpExp4": 400},
        {"Id": 2, "SpendCoin1": 11, "SpendCoin2": 21, "SpendCoin3": 31, "SpendCoin4": 41,
         "SpendCardNum1": 11, "SpendCardNum2": 12, "SpendCardNum3": 13, "SpendCardNum4": 14,
         "UpCritRate1": 15, "UpCritRate2": 16, "UpCritRate3": 17, "UpCritRate4": 18,
         "UpExp1": 110, "UpExp2": 210, "UpExp3": 310, "UpExp4": 410},
        {"Id": 3, "UpCritRate1": 25, "UpCritRate2": 26, "UpCritRate3": 27, "UpCritRate4": 28},
        {"Id": 14, "UpCritRate1": 1000}
    ])");
};

// The rarity picks the column, 1 to 4, and the level picks the row. Level 2 with 稀有 reads the
// second column of row 2: 12 cards, rate 16, 210 experience and 21 coins.
TEST_F(UnitUpgrade, SingleLevelFiguresByRarityColumn) {
    struct Case {
        int level;
        Rarity rarity;
        int32_t cards, rate, exp, coins;
    };
    // Row 3 sets only its rate columns, so its other figures read as 0. An unknown rarity also
    // gives 0 when the row exists.
    const Case cases[] = {
        {1, Rarity::普通, 1, 5, 100, 10},        {1, Rarity::传奇, 4, 8, 400, 40},
        {2, Rarity::稀有, 12, 16, 210, 21},      {2, Rarity::史诗, 13, 17, 310, 31},
        {3, Rarity::稀有, 0, 26, 0, 0},          {2, static_cast<Rarity>(500005), 0, 0, 0, 0},
        {2, static_cast<Rarity>(0), 0, 0, 0, 0}, {0, Rarity::普通, 0, 0, 0, 0},  // no row 0: not looked up
        {13, Rarity::普通, 0, 0, 0, 0},                                          // no row 13: not looked up
    };
    for (const auto& c : cases) {
        EXPECT_EQ(table->GetUnitUpCardNum(c.level, c.rarity), c.cards) << c.level;
        EXPECT_EQ(table->GetUnitUpAddAttackRateNum(c.level, c.rarity), c.rate) << c.level;
        EXPECT_EQ(table->GetUnitUpAddExpNum(c.level, c.rarity), c.exp) << c.level;
        EXPECT_EQ(table->GetUnitUpSpendCoinNum(c.level, c.rarity), c.coins) << c.level;
    }
    EXPECT_EQ(NotFound([&] { (void)table->GetUnitUpCardNum(4, static_cast<Rarity>(7)); }),
              TableMessage("UnitUpInfoConfig", 4))
        << "the row is looked up before the rarity is read";
    // Only levels 0 and 13 skip the lookup. A negative level is looked up like the others and
    // fails under its own id.
    EXPECT_EQ(NotFound([&] { (void)table->GetUnitUpSpendCoinNum(-1, Rarity::普通); }),
              TableMessage("UnitUpInfoConfig", -1));
}

// The rate for a level is the sum of one rarity column over the rows beneath it. Level 4 with 传奇
// adds rows 3, 2 and 1: 28 + 18 + 8 = 54.
TEST_F(UnitUpgrade, AttackRateSumsTheLevelsBelow) {
    struct Case {
        int level;
        Rarity rarity;
        int32_t rate;
    };
    // Levels of 1 and below have nothing to add. Level 13 gives 0 without a walk, since a walk
    // over rows 1 to 12 would fail on the absent row 4.
    const Case cases[] = {
        {-3, Rarity::普通, 0},     {1, Rarity::普通, 0},           {2, Rarity::普通, 5},
        {3, Rarity::史诗, 17 + 7}, {4, Rarity::传奇, 28 + 18 + 8}, {4, static_cast<Rarity>(1), 0},
        {13, Rarity::普通, 0},  // not the sum of rows 1 to 12
    };
    for (const auto& c : cases)
        EXPECT_EQ(table->GetAttackRate(c.level, c.rarity), c.rate) << c.level;

    // Rows are looked up even for an unknown rarity; above 13 the walk needs row 13.
    EXPECT_EQ(NotFound([&] { (void)table->GetAttackRate(5, static_cast<Rarity>(9)); }),
              TableMessage("UnitUpInfoConfig", 4));
    // Rows 4 and 13 are both missing and the error names 13, so the walk runs from the highest
    // level down.
    EXPECT_EQ(NotFound([&] { (void)table->GetAttackRate(15, Rarity::普通); }),
              TableMessage("UnitUpInfoConfig", 13));
}

// ---- Available cards per camp ----

TEST(GetAllCountByCamp, CountsUnlockedCardsOfTheCampFromEitherTable) {
    // Units 1 and 2 share a camp, and unit 2 is the locked one, so that camp counts one card.
    const auto units = Build<UnitConfigCategory>(R"([
        {"Id": 1, "CampType": 500021}, {"Id": 2, "CampType": 500021}, {"Id": 3, "CampType": 500022},
        {"Id": 4, "CampType": 0}, {"Id": 5, "CampType": 500023}
    ])");
    // Only a Lock of 1 hides a card. Row 5 with Lock 2 and the rows without the field count as
    // unlocked.
    const auto views = Build<UnitCConfigCategory>(R"([
        {"Id": 1, "Lock": 0}, {"Id": 2, "Lock": 1}, {"Id": 3}, {"Id": 4}, {"Id": 5, "Lock": 2}
    ])");
    // 所有 counts the unlocked cards of all camps: units 1, 3, 4 and 5. Null is a camp of its own
    // here and gives 1, not the total.
    const std::pair<CampType, int> cases[] = {
        {CampType::所有, 4}, {CampType::生活街区, 1}, {CampType::自由都市, 1},       {CampType::科学城, 1},
        {CampType::Null, 1}, {CampType::黑暗协会, 0}, {static_cast<CampType>(7), 0},
    };
    for (const auto& [camp, count] : cases) {
        // Neither call is handed the other table, so both must have been built before this point.
        // The counts agree because the two tables hold the same Ids.
        EXPECT_EQ(units->GetAllCountByCamp(camp), count) << static_cast<int>(camp);
        EXPECT_EQ(views->GetAllCountByCamp(camp), count) << static_cast<int>(camp);
    }
}

TEST(GetAllCountByCamp, EachWalkNeedsTheOtherTablesRowsOfItsOwnRows) {
    // Unit 6 has no presentation row; presentation 7 (locked) and 8 have no unit row.
    const auto units =
        Build<UnitConfigCategory>(R"([{"Id": 1, "CampType": 500021}, {"Id": 6, "CampType": 500021}])");
    const auto views = Build<UnitCConfigCategory>(R"([{"Id": 1}, {"Id": 7, "Lock": 1}])");
    // The walk over units needs the presentation row of each unit to read its lock. Unit 6 has
    // none, so the whole count fails instead of leaving the unit out.
    EXPECT_EQ(NotFound([&] { (void)units->GetAllCountByCamp(CampType::所有); }),
              TableMessage("UnitCConfig", 6));
    // This walk goes over presentation rows, so it does not come across unit 6 and counts only
    // card 1.
    EXPECT_EQ(views->GetAllCountByCamp(CampType::所有), 1)
        << "the locked row is skipped before its unit is read";

    // Row 8 is unlocked, so its unit has to be read to learn the camp. That fails whichever camp
    // is asked for.
    const auto moreViews = Build<UnitCConfigCategory>(R"([{"Id": 1}, {"Id": 8}])");
    EXPECT_EQ(NotFound([&] { (void)moreViews->GetAllCountByCamp(CampType::Null); }),
              TableMessage("UnitConfig", 8));
}

TEST(GetAllCount, CountsUnlockedHeroes) {
    // Heroes follow the same lock rule as units: 1 and 3 count, and only the one with Lock 1 is
    // left out.
    EXPECT_EQ(Build<HeroCConfigCategory>(R"([{"Id": 1}, {"Id": 2, "Lock": 1}, {"Id": 3, "Lock": 2}])")
                  ->GetAllCount(),
              2);
    EXPECT_EQ(Build<HeroCConfigCategory>("[]")->GetAllCount(), 0);
}

// ---- Items and gifts ----

TEST(PropLookups, RarityDefaultAndAvatarIcon) {
    // A Rarity of 0 reads as 普通, the lowest grade. AttachedAvatarID is the Id of a row in the
    // presentation table, not of another prop.
    const auto props = Build<PropConfigCategory>(R"([
        {"Id": 1, "Rarity": 500003, "AttachedAvatarID": 50},
        {"Id": 2, "Rarity": 0, "AttachedAvatarID": 51}
    ])");
    const auto views = Build<PropCConfigCategory>(R"([{"Id": 50, "Icon": "UI/Avatar/a50.png"}])");
    EXPECT_EQ(props->Get(1)->GetRarity(), Rarity::史诗);
    EXPECT_EQ(props->Get(2)->GetRarity(), Rarity::普通);

    // The static lookup takes two steps: prop 1 leads to avatar 50, and row 50 of the presentation
    // table holds the icon.
    EXPECT_EQ(PropConfig::GetAvatarIcon(1), "UI/Avatar/a50.png");
    // The table name in the message tells which step failed: prop 2 exists but its avatar row 51
    // does not, while prop 3 is missing itself.
    EXPECT_EQ(NotFound([] { (void)PropConfig::GetAvatarIcon(2); }), TableMessage("PropCConfig", 51));
    EXPECT_EQ(NotFound([] { (void)PropConfig::GetAvatarIcon(3); }), TableMessage("PropConfig", 3));
}

TEST(GetLimit, LastEntryOfTheKeyWins) {
    // The key list is text inside the row, written with single quotes, and must be parsed before
    // GetLimit can answer.
    const auto gifts = Build<OptSpecialGiftConfigCategory>(R"([
        {"Id": 1, "RewardKeyList": "[{'id':1,'limitNum':3},{'id':2,'limitNum':5},{'id':1,'limitNum':7}]"},
        {"Id": 2, "RewardKeyList": "[]"}
    ])");
    const auto gift = gifts->Get(1);
    // Key 1 is listed with 3 and later with 7, and the later entry replaces the earlier one; the
    // two are not added. A key that is not listed gives 0.
    EXPECT_EQ(gift->GetLimit(1), 7);
    EXPECT_EQ(gift->GetLimit(2), 5);
    EXPECT_EQ(gift->GetLimit(3), 0);
    EXPECT_EQ(gifts->Get(2)->GetLimit(1), 0);

    // This row did not come from a table, so its list was never parsed. That raises an error,
    // unlike row 2 above, whose parsed but empty list gives 0.
    const OptSpecialGiftConfig unbuilt;
    EXPECT_THROW((void)unbuilt.GetLimit(1), InvalidOperationException) << "no parsed key list";
}

// ---- Reward boxes ----

using BoxOperations = std::map<std::string, std::function<int(int64_t)>>;

TEST(ShopBoxFigures, ReadTheBoxColumnsAndNothingForOtherBoxes) {
    // Each column name ends in the box id it belongs to. The two Extra columns decide whether an
    // epic or legend card can be had: 0.5 and -1 both count as yes, and only 0 as no.
    const auto table = Build<ShopBoxGrowUpConfigCategory>(R"([{"Id": 1,
        "CoinMin400002": 10, "CoinMax400002": 20, "Comm400002": 1, "Rare400002": 2, "Epic400002": 3,
        "ExtraEpic400002": 0.5, "Legend400002": 4, "ExtraLegend400002": 0,
        "CoinMin400004": 7, "ExtraLegend400004": -1, "Legend400004": 2147483647, "Comm400004": 1}])");
    // The functions below capture this reference, so `table` has to stay in scope until the last
    // of them has run.
    const ShopBoxGrowUpConfig& row = *table->Get(1);
    // Putting the getters behind one signature lets a case name its operation as text. The two
    // yes-or-no getters are cast to 1 or 0 to fit the same expected column.
    const BoxOperations ops = {
        {"MinCoin", [&](int64_t b) { return row.GetMinCoin(b); }},
        {"MaxCoin", [&](int64_t b) { return row.GetMaxCoin(b); }},
        {"Comm", [&](int64_t b) { return row.GetCanGetCommCardCount(b); }},
        {"Rare", [&](int64_t b) { return row.GetCanGetRareCardCount(b); }},
        {"Epic", [&](int64_t b) { return row.GetCanGetEpicCardCount(b); }},
        {"Legend", [&](int64_t b) { return row.GetCanGetLegendCardCount(b); }},
        {"All", [&](int64_t b) { return row.GetAllCanGetCardCount(b); }},
        {"CanEpic", [&](int64_t b) { return int(row.CanGetEpicCard(b)); }},
        {"CanLegend", [&](int64_t b) { return int(row.CanGetLegendCard(b)); }},
    };
    struct Case {
        const char* op;
        int64_t box;
        int expected;
    };
    // The total for 400002 is 1 + 2 + 3 + 4 = 10. In 400004 the sum is 1 + 2147483647, which comes
    // out as the lowest int. The last row uses an id whose low 32 bits equal 400002, so a getter
    // that cut the id to 32 bits would return 2 instead of 0.
    const Case cases[] = {
        {"MinCoin", 400002, 10},
        {"MaxCoin", 400002, 20},
        {"Comm", 400002, 1},
        {"Rare", 400002, 2},
        {"Epic", 400002, 3},
        {"Legend", 400002, 4},
        {"All", 400002, 10},
        {"CanEpic", 400002, 1},
        {"CanLegend", 400002, 0},
        {"MinCoin", 400004, 7},
        {"CanLegend", 400004, 1},
        {"All", 400004, -2147483647 - 1},  // wraps in 32 bits
        {"MinCoin", 400001, 0},
        {"CanEpic", 400001, 0},
        {"MinCoin", 400005, 0},
        {"All", 400005, 0},
        {"CanEpic", 400005, 0},
        {"MinCoin", 0, 0},
        {"Rare", 400002LL + (1LL << 32), 0},
    };
    // `at` throws on a misspelled operation name, so a typing mistake in a case cannot pass
    // unnoticed.
    for (const auto& c : cases)
        EXPECT_EQ(ops.at(c.op)(c.box), c.expected) << c.op << " " << c.box;
}

TEST(BattleBoxFigures, FullBoxesAndTheSpecialBoxesColumns) {
    // The boxes fill different columns: 400014 has the full card set, 401001 has coins and
    // diamonds, 401002 and 401101 have rare cards and cream, and 401102 has rare and epic cards.
    const auto table = Build<BattleBoxGrowUpConfigCategory>(R"([{"Id": 1,
        "CoinMin400014": 1, "CoinMax400014": 2, "Comm400014": 3, "Rare400014": 4, "Epic400014": 5,
        "ExtraEpic400014": 1, "Legend400014": 6, "ExtraLegend400014": 2,
        "CoinMin400015": 9, "CoinMin400005": 8,
        "CoinMin401001": 11, "CoinMax401001": 12, "DiamondMin401001": 13, "DiamondMax401001": 14,
        "Rare401002": 21, "CreamMin401002": 22, "CreamMax401002": 23,
        "Rare401101": 31, "CreamMin401101": 32, "CreamMax401101": 33,
        "Rare401102": 41, "Epic401102": 42}])");
    const BattleBoxGrowUpConfig& row = *table->Get(1);
    const BoxOperations ops = {
        {"MinCoin", [&](int64_t b) { return row.GetMinCoin(b); }},
        {"MaxCoin", [&](int64_t b) { return row.GetMaxCoin(b); }},
        {"MinDiamond", [&](int64_t b) { return row.GetMinDiamond(b); }},
        {"MaxDiamond", [&](int64_t b) { return row.GetMaxDiamond(b); }},
        {"MinCream", [&](int64_t b) { return row.GetMinIceCream(b); }},
        {"MaxCream", [&](int64_t b) { return row.GetMaxIceCream(b); }},
        {"Comm", [&](int64_t b) { return row.GetCanGetCommCardCount(b); }},
        {"Rare", [&](int64_t b) { return row.GetCanGetRareCardCount(b); }},
        {"Epic", [&](int64_t b) { return row.GetCanGetEpicCardCount(b); }},
        {"Legend", [&](int64_t b) { return row.GetCanGetLegendCardCount(b); }},
        {"All", [&](int64_t b) { return row.GetAllCanGetCardCount(b); }},
        {"CanEpic", [&](int64_t b) { return int(row.CanGetEpicCard(b)); }},
        {"CanLegend", [&](int64_t b) { return int(row.CanGetLegendCard(b)); }},
    };
    // Expected figures per box, in the order of `names`.
    const std::vector<std::string> names = {"MinCoin",  "MaxCoin", "MinDiamond", "MaxDiamond", "MinCream",
                                            "MaxCream", "Comm",    "Rare",       "Epic",       "Legend",
                                            "All",      "CanEpic", "CanLegend"};
    // Box 400014 totals 3 + 4 + 5 + 6 = 18 cards. For 401002 the total is the 21 rare cards alone,
    // as cream is not a card. Boxes with only a coin column show 0 everywhere else.
    const std::pair<int64_t, std::vector<int>> boxes[] = {
        {400014, {1, 2, 0, 0, 0, 0, 3, 4, 5, 6, 18, 1, 1}},
        {400015, {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {400005, {8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {400013, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // there is no box 400013
        {401001, {11, 12, 13, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {401002, {0, 0, 0, 0, 22, 23, 0, 21, 0, 0, 21, 0, 0}},
        {401101, {0, 0, 0, 0, 32, 33, 0, 31, 0, 0, 31, 0, 0}},
        {401102, {0, 0, 0, 0, 0, 0, 0, 41, 42, 0, 41, 0, 0}},  // the epic count is not in the total
        {400001, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},     // a shop box
    };
    for (const auto& [box, expected] : boxes) {
        // Each row above must hold 13 figures in the order of `names`, because `expected[i]` is
        // not bounds-checked. A new operation needs an entry in `ops`, in `names` and in every
        // row.
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(ops.at(names[i])(box), expected[i]) << names[i] << " " << box;
        }
    }
}

}  // namespace
}  // namespace ET
