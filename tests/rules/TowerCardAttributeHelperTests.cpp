// The tower card figures composed from the tables: base rows, star scaling with its negative
// branch, the three additive growth tables, the wrapping growth keys, and what a failure part-way
// leaves in the record. Figures are worked out by hand from the fixture rows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "RulesFixture.h"
#include "rules/TowerCardAttributeHelper.h"
#include "runtime/core/Exceptions.h"
#include "tables/catalog/Texts.h"
#include "tables/catalog/Units.h"

namespace ET {
namespace {

using RulesTest::Build;
using RulesTest::ScopedLanguage;

// Builds the full text a failed lookup is expected to carry, so a comparison pins both the table
// and the key. For the growth tables the id is the composed key, not the card: card 103 at level
// step 1 gives 10321.
std::string TableMessage(const char* row, long long id) {
    return std::string("配置找不到，配置表名: ") + row + "，配置id: " + std::to_string(id);
}

// Runs the call and returns the message of the KeyNotFoundException it raises. If the call returns
// normally, a failure is recorded and the empty text makes the caller's comparison fail too.
// Another exception type is not caught here, so it ends the test.
template <class F>
std::string NotFound(F&& call) {
    try {
        call();
    } catch (const KeyNotFoundException& e) {
        // The text is copied into the returned string before the exception object goes away at the
        // end of the handler.
        return e.what();
    }
    ADD_FAILURE() << "no KeyNotFoundException";
    return {};
}

// Builds a small set of linked tables anew for each test. The helper calls take only ids, levels
// and a record, so the expected figures come from these rows. Several rows are absent on purpose
// of the failure tests: changing or adding one can turn an expected not-found error into a
// success.
class TowerCardFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Only text 1 has a German column, which lets a test see what a name becomes without one.
        // There is no text 99, although skill 9003 asks for it.
        texts = Build<CharacterConfigCategory>(R"([
            {"Id": 1, "English": "Damage", "German": "Schaden"}, {"Id": 2, "English": "Speed"},
            {"Id": 3, "English": "Range"}, {"Id": 4, "English": "Slow"}
        ])");
        // Card 101 is complete. Card 102 leads to skill 9002, which has no view row, and card 103
        // to skill 9003, whose third text id has no row. Each of the two therefore fails at a
        // different stage of the same composition.
        units = Build<UnitConfigCategory>(R"([
            {"Id": 101, "BaseAttack": 50, "AttackTime": 1.5, "MoraleOnStage": 3, "MoraleRejuvenate": 2,
             "SkillId": 9001},
            {"Id": 102, "BaseAttack": 1, "SkillId": 9002},
            {"Id": 103, "BaseAttack": 1, "SkillId": 9003}
        ])");
        // Skill 9001 leaves Unit3 out and gives Unit4 as an empty text. The figures are binary
        // fractions or whole numbers, so the sums built on them can be compared exactly.
        unitSkills = Build<UnitSkillConfigCategory>(R"([
            {"Id": 9001, "Entry1": 10, "Entry2": 0.25, "Entry3": -4, "Entry4": 7, "Unit1": "%", "Unit2": "s",
             "Unit4": "", "EntryStrId1": 1, "EntryStrId2": 2, "EntryStrId3": 3, "EntryStrId4": 4},
            {"Id": 9002, "Entry1": 1},
            {"Id": 9003, "Entry1": 1, "Unit1": "x", "EntryStrId1": 1, "EntryStrId2": 2, "EntryStrId3": 99}
        ])");
        // Without a row 9002 here, card 102 finds its unit and its skill and then fails on the
        // view.
        unitSkillViews = Build<UnitSkillCConfigCategory>(R"([
            {"Id": 9001, "Entry1Icon": "i1", "Entry2Icon": "i2", "Entry3Icon": "i3", "Entry4Icon": "i4"},
            {"Id": 9003, "Entry1Icon": "j1"}
        ])");
        heroes = Build<HeroConfigCategory>(
            R"([{"Id": 201, "MoraleOnStage": 4, "MoraleRejuvenate": 1, "SkillId": 8001}])");
        // The fourth unit text sits in a column called Unit, between Unit3 and Unit5. The distinct
        // letters a to f show at once if a column is read into the wrong slot.
        heroSkills = Build<HeroSkillConfigCategory>(R"([
            {"Id": 8001, "Entry1": 1, "Entry2": 2, "Entry3": 3, "Entry4": 4, "Entry5": 5, "Entry6": 6,
             "Unit1": "a", "Unit2": "b", "Unit3": "c", "Unit": "d", "Unit5": "e", "Unit6": "f",
             "EntryStrId1": 1, "EntryStrId2": 2, "EntryStrId3": 3, "EntryStrId4": 4, "EntryStrId5": 1,
             "EntryStrId6": 2}
        ])");
        // The icon columns here are named EntryIcon1 and so on, while the unit view table uses
        // Entry1Icon.
        heroSkillViews = Build<HeroSkillCConfigCategory>(R"([
            {"Id": 8001, "EntryIcon1": "h1", "EntryIcon2": "h2", "EntryIcon3": "h3", "EntryIcon4": "h4",
             "EntryIcon5": "h5", "EntryIcon6": "h6"}
        ])");
        // Card 101: star steps 1 and 2 (keys 10111, 10112); card 102: an all-zero step 1.
        stars = Build<BattleStarGrowUpConfigCategory>(R"([
            {"Id": 10111, "BaseAttack": 0.5, "AttackTime": -0.5, "Entry1": 0, "Entry2": -1, "Entry3": 0.25,
             "Entry4": -0.5},
            {"Id": 10112, "BaseAttack": 0.25, "AttackTime": -0.25, "Entry3": -0.5},
            {"Id": 10211}
        ])");
        // Card 101: level steps 1 and 2 (10121, 10122); card 103: only step 2 (10322).
        levels = Build<LevelGrowUpConfigCategory>(R"([
            {"Id": 10121, "BaseAttack": 5, "AttackTime": -0.25, "Entry1": 1, "Entry2": 2, "Entry3": 3, "Entry4": 4},
            {"Id": 10122, "BaseAttack": 7, "AttackTime": -0.5, "Entry1": 10, "Entry2": 20, "Entry3": 30, "Entry4": 40},
            {"Id": 10322, "BaseAttack": 100}
        ])");
        // Only step 1 exists for hero 201, so level 2 succeeds and level 3 fails on key 20122.
        // Entry5 and Entry6 hold 100 so that applying them by mistake would be plain to see.
        heroLevels = Build<HeroLevelGrowUpConfigCategory>(R"([
            {"Id": 20121, "Entry1": 1, "Entry2": 2, "Entry3": 3, "Entry4": 4, "Entry5": 100, "Entry6": 100}
        ])");
        // Card 101: battle steps 1 and 2 (10101, 10102); card 30000000: step 1 under its wrapped key.
        battleLevels = Build<BattleLevelGrowUpConfigCategory>(R"([
            {"Id": 10101, "BaseAttack": 2, "AttackTime": 0.5, "Entry1": 1, "Entry4": -1},
            {"Id": 10102, "BaseAttack": 3, "AttackTime": 0.25, "Entry2": 2, "Entry3": 3},
            {"Id": -1294967295, "BaseAttack": 9}
        ])");
    }

    // Names are read in English until a test calls Set, which also works between two compositions
    // of the same test.
    ScopedLanguage language{Language::English};
    // These references keep the tables alive for the length of the test.
    Ref<CharacterConfigCategory> texts;
    Ref<UnitConfigCategory> units;
    Ref<UnitSkillConfigCategory> unitSkills;
    Ref<UnitSkillCConfigCategory> unitSkillViews;
    Ref<HeroConfigCategory> heroes;
    Ref<HeroSkillConfigCategory> heroSkills;
    Ref<HeroSkillCConfigCategory> heroSkillViews;
    Ref<BattleStarGrowUpConfigCategory> stars;
    Ref<LevelGrowUpConfigCategory> levels;
    Ref<HeroLevelGrowUpConfigCategory> heroLevels;
    Ref<BattleLevelGrowUpConfigCategory> battleLevels;
};

// The key is the id times 100 plus a suffix, reduced to a signed 32-bit number. In the fixture the
// suffix is the step plus 0 for battle levels, 10 for stars and 20 for levels, so card 101 at star
// step 2 reads row 10112. No tables are needed here.
TEST(TowerCardGrowUpKey, WrapsInThirtyTwoBitsOnTheLowBitsOfTheId) {
    struct Case {
        int64_t configId;
        int64_t suffix;
        int32_t key;
    };
    // Traced for the wrapping rows: 30,000,000 × 100 + 1 is 3,000,000,001, less 2^32 is
    // -1,294,967,295. 21,474,837 × 100 + 47 is 2,147,483,747, less 2^32 is -2,147,483,549. The id
    // 2^32 + 5 counts as 5, which gives 501.
    const Case cases[] = {
        {101, 21, 10121},
        {101, 1, 10101},
        {30000000, 1, -1294967295},        // 3,000,000,000 wraps
        {21474837, 47, -2147483549},       // 2,147,483,700 wraps
        {(int64_t{1} << 32) + 5, 1, 501},  // only the low 32 bits count
        {-1, 11, -89},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TowerCardAttributeHelper::GrowUpKey(c.configId, c.suffix), c.key) << c.configId;
    }
}

// Figures are added to what the record holds, while unit texts, icons and names replace it. The
// record starts partly filled to tell the two apart: attack 5 + 50 is 55 and entry1 1 + 10 is 11,
// but unit1 loses "old". The fifth entry belongs to heroes and must come through untouched.
TEST_F(TowerCardFixture, TowerBaseAddsFiguresAndSetsTheFirstFourEntries) {
    TowerCardAttrubute a;
    a.attack = 5;
    a.entry1 = 1;
    a.unit1 = "old";
    a.entry5 = 9;
    a.name5 = "keep";
    TowerCardAttributeHelper::GetTowerBaseAttribute(101, a);
    EXPECT_EQ(a.attack, 55);
    EXPECT_EQ(a.attackTime, 1.5);
    EXPECT_EQ(a.moraleOnStage, 3);
    EXPECT_EQ(a.moraleRejuvenate, 2);
    EXPECT_EQ(a.entry1, 11);
    EXPECT_EQ(a.entry2, 0.25);
    EXPECT_EQ(a.entry3, -4);
    EXPECT_EQ(a.entry4, 7);
    EXPECT_EQ(a.unit1, "%");
    EXPECT_EQ(a.unit2, "s");
    EXPECT_EQ(a.unit3, "") << "absent unit text";
    EXPECT_EQ(a.icon1, "i1");
    EXPECT_EQ(a.icon4, "i4");
    EXPECT_EQ(a.name1, "Damage");
    EXPECT_EQ(a.name4, "Slow");
    EXPECT_EQ(a.entry5, 9);
    EXPECT_EQ(a.name5, "keep");

    // The same record is composed a second time, so attack goes from 55 to 105, and a caller who
    // wants fresh figures must start from a fresh record. Name2 was "Speed" and becomes empty:
    // there is neither a fallback to English nor a leftover from the first call.
    language.Set(Language::German);
    TowerCardAttributeHelper::GetTowerBaseAttribute((int64_t{1} << 32) + 101, a);  // low 32 bits: unit 101
    EXPECT_EQ(a.attack, 105) << "adds again";
    EXPECT_EQ(a.name1, "Schaden");
    EXPECT_EQ(a.name2, "") << "no German text";
}

// Unit, skill and view rows are all looked up before the record is written, so a failure among
// them leaves it as it was. The text rows are read while the names are being filled in, so a
// failure there leaves a partly composed record.
TEST_F(TowerCardFixture, TowerBaseLooksUpItsRowsFirstAndItsTextsLast) {
    TowerCardAttrubute a;
    // Unit 102 and skill 9002 both exist, so the unit's attack of 1 would already show in the
    // record if figures were written before the view was found.
    EXPECT_EQ(NotFound([&] { TowerCardAttributeHelper::GetTowerBaseAttribute(102, a); }),
              TableMessage("UnitSkillCConfig", 9002));
    EXPECT_EQ(a, TowerCardAttrubute{}) << "nothing changed";
    EXPECT_EQ(NotFound([&] { TowerCardAttributeHelper::GetTowerBaseAttribute(104, a); }),
              TableMessage("UnitConfig", 104));

    // A missing text row comes last: figures, units, icons and the names before it are in place.
    EXPECT_EQ(NotFound([&] { TowerCardAttributeHelper::GetTowerBaseAttribute(103, a); }),
              TableMessage("CharacterConfig", 99));
    // These figures are not doubled or mixed, because the two failed calls above left the shared
    // record at zero.
    EXPECT_EQ(a.attack, 1);
    EXPECT_EQ(a.entry1, 1);
    EXPECT_EQ(a.unit1, "x");
    EXPECT_EQ(a.icon1, "j1");
    EXPECT_EQ(a.name1, "Damage");
    EXPECT_EQ(a.name2, "Speed");
    // The lookup of text 99 fails before the third name is assigned, so it keeps its initial empty
    // value.
    EXPECT_EQ(a.name3, "");
}

// A hero brings morale and six entries but no attack figures, so the attack and attack time
// already in the record must survive. Morale is still additive: 1 + 4 is 5.
TEST_F(TowerCardFixture, HeroBaseSetsSixEntriesAndLeavesAttackAlone) {
    TowerCardAttrubute a;
    a.attack = 12;
    a.attackTime = 0.5;
    a.moraleOnStage = 1;
    TowerCardAttributeHelper::GetHeroBaseAttribute(201, a);
    EXPECT_EQ(a.attack, 12);
    EXPECT_EQ(a.attackTime, 0.5);
    EXPECT_EQ(a.moraleOnStage, 5);
    EXPECT_EQ(a.moraleRejuvenate, 1);
    // Gathering the six fields in slot order lets one matcher check values and positions together,
    // so two swapped slots fail.
    const double entries[] = {a.entry1, a.entry2, a.entry3, a.entry4, a.entry5, a.entry6};
    EXPECT_THAT(entries, ::testing::ElementsAre(1, 2, 3, 4, 5, 6));
    const std::string unitsSeen[] = {a.unit1, a.unit2, a.unit3, a.unit4, a.unit5, a.unit6};
    EXPECT_THAT(unitsSeen, ::testing::ElementsAre("a", "b", "c", "d", "e", "f"))
        << "the fourth is column Unit";
    const std::string icons[] = {a.icon1, a.icon2, a.icon3, a.icon4, a.icon5, a.icon6};
    EXPECT_THAT(icons, ::testing::ElementsAre("h1", "h2", "h3", "h4", "h5", "h6"));
    // Text ids 5 and 6 of the skill row point back to texts 1 and 2, hence the repeated names.
    const std::string names[] = {a.name1, a.name2, a.name3, a.name4, a.name5, a.name6};
    EXPECT_THAT(names, ::testing::ElementsAre("Damage", "Speed", "Range", "Slow", "Damage", "Speed"));

    EXPECT_EQ(NotFound([&] { TowerCardAttributeHelper::GetHeroBaseAttribute(202, a); }),
              TableMessage("HeroConfig", 202));
}

// The steps below the star level are summed to s first. If s is zero or more the figure is
// multiplied by 1 + s, otherwise it is divided by 1 + |s|. So -0.5 turns an attack time of 2 into
// 2 / 1.5, about 1.33, and not into 1.
TEST_F(TowerCardFixture, StarScalingMultipliesOrDivides) {
    TowerCardAttrubute start;
    start.attack = 100;
    start.attackTime = 2;
    start.entry1 = 10;
    start.entry2 = 6;
    start.entry3 = 8;
    start.entry4 = 0;
    start.entry5 = 3;

    TowerCardAttrubute a = start;
    TowerCardAttributeHelper::GetStarGrowUpValue(2, 101, a);
    EXPECT_EQ(a.attack, 150) << "0.5: × 1.5";
    // The quotient has no exact binary form, so this compares within a few units in the last
    // place, while the exact products above and below use plain equality.
    EXPECT_DOUBLE_EQ(a.attackTime, 2 / 1.5) << "-0.5: ÷ 1.5";
    EXPECT_EQ(a.entry1, 10) << "0: × 1";
    EXPECT_DOUBLE_EQ(a.entry2, 3) << "-1: ÷ 2";
    EXPECT_EQ(a.entry3, 10) << "0.25: × 1.25";
    EXPECT_EQ(a.entry4, 0) << "0 stays 0 under a negative sum";
    // Plain equality takes -0.0 for 0, so the sign needs its own check. A negative zero would show
    // up in the card text as "-0".
    EXPECT_FALSE(std::signbit(a.entry4));
    EXPECT_EQ(a.entry5, 3) << "not scaled";

    a = start;
    TowerCardAttributeHelper::GetStarGrowUpValue(3, 101, a);  // steps 2 and 1 summed first
    // The sum matters: 0.5 + 0.25 gives 100 × 1.75 = 175, whereas scaling step by step would give
    // 100 × 1.5 × 1.25 = 187.5. Entry3 also shows that the branch is chosen from the sum, since
    // its first step alone is positive.
    EXPECT_EQ(a.attack, 175) << "0.75: × 1.75";
    EXPECT_DOUBLE_EQ(a.attackTime, 2 / 1.75) << "-0.75: ÷ 1.75";
    EXPECT_DOUBLE_EQ(a.entry3, 8 / 1.25) << "0.25 - 0.5 = -0.25: ÷ 1.25";

    a = start;
    TowerCardAttributeHelper::GetStarGrowUpValue(2, 102, a);
    // A sum of 0 takes the multiplying branch with factor 1. Comparing whole records covers the
    // texts and morale as well as the figures.
    EXPECT_EQ(a, start) << "an all-zero row leaves every figure";
}

// A level n applies steps n - 1 down to 1, each added as it is read. For card 101 at level 3
// attack gains 7 + 5 = 12, and attack time goes 1.5 - 0.5 - 0.25 = 0.75.
TEST_F(TowerCardFixture, AdditiveGrowthAppliesEveryStepBelowTheLevel) {
    TowerCardAttrubute a;
    a.attackTime = 1.5;
    TowerCardAttributeHelper::GetTowerLevelGrowUpValue(3, 101, a);
    EXPECT_EQ(a.attack, 12);
    EXPECT_DOUBLE_EQ(a.attackTime, 0.75);
    EXPECT_EQ(a.entry1, 11);
    EXPECT_EQ(a.entry2, 22);
    EXPECT_EQ(a.entry3, 33);
    EXPECT_EQ(a.entry4, 44);

    TowerCardAttrubute hero;
    // Starting from 1 shows that entry5 is left alone: adding the row's 100 would give 101 and
    // overwriting would give 100.
    hero.entry5 = 1;
    TowerCardAttributeHelper::GetHeroLevelGrowUpValue(2, 201, hero);
    EXPECT_EQ(hero.entry1, 1);
    EXPECT_EQ(hero.entry4, 4);
    EXPECT_EQ(hero.entry5, 1) << "the row's Entry5 and Entry6 are not applied";
    EXPECT_EQ(hero.entry6, 0);
    EXPECT_EQ(hero.attack, 0);

    TowerCardAttrubute battle;
    // A column a row does not have counts as 0, so entry1 comes from step 1 alone and entry2 from
    // step 2 alone.
    TowerCardAttributeHelper::GetBattleLevelGrowUpValue(3, 101, battle);
    EXPECT_EQ(battle.attack, 5);
    EXPECT_EQ(battle.attackTime, 0.75);
    EXPECT_EQ(battle.entry1, 1);
    EXPECT_EQ(battle.entry2, 2);
    EXPECT_EQ(battle.entry3, 3);
    EXPECT_EQ(battle.entry4, -1);

    TowerCardAttrubute wrapped;
    // 30,000,000 × 100 + 1 wraps to -1,294,967,295, and the fixture has its attack of 9 under
    // exactly that key.
    TowerCardAttributeHelper::GetBattleLevelGrowUpValue(2, 30000000, wrapped);
    EXPECT_EQ(wrapped.attack, 9) << "row keyed by the wrapped product";
}

// Level 1 has no steps below it, and zero or negative levels behave the same instead of failing.
TEST_F(TowerCardFixture, LevelsBelowTwoLookNothingUp) {
    // The smallest int is in the list because level - 1 would overflow there, so the level has to
    // be compared before anything is subtracted. It is written as a difference because 2147483648
    // does not fit an int literal.
    for (const int level : {1, 0, -1, -2147483647 - 1}) {
        TowerCardAttrubute a;
        a.attack = 4;
        // Card 999 has no rows anywhere: any lookup would fail.
        TowerCardAttributeHelper::GetStarGrowUpValue(level, 999, a);
        TowerCardAttributeHelper::GetTowerLevelGrowUpValue(level, 999, a);
        TowerCardAttributeHelper::GetHeroLevelGrowUpValue(level, 999, a);
        TowerCardAttributeHelper::GetBattleLevelGrowUpValue(level, 999, a);
        EXPECT_EQ(a.attack, 4) << level;
    }
}

// Steps run from the highest down and are not undone on failure. Card 103 at level 3 first gets
// 100 from row 10322 and then fails on row 10321, so a caller that catches the error holds a
// half-grown record.
TEST_F(TowerCardFixture, AMissingGrowthRowKeepsTheStepsAppliedBeforeIt) {
    TowerCardAttrubute a;
    EXPECT_EQ(NotFound([&] { TowerCardAttributeHelper::GetTowerLevelGrowUpValue(3, 103, a); }),
              TableMessage("LevelGrowUpConfig", 10321));
    EXPECT_EQ(a.attack, 100) << "step 2 was applied before step 1 failed";

    TowerCardAttrubute b;
    b.attack = 10;
    // Level 4 begins with step 3, whose key 10113 has no row. Nothing has been scaled at that
    // point, so attack stays at 10.
    EXPECT_EQ(NotFound([&] { TowerCardAttributeHelper::GetStarGrowUpValue(4, 101, b); }),
              TableMessage("BattleStarGrowUpConfig", 10113));
    EXPECT_EQ(b.attack, 10);
    // Both calls fail on their highest step, 20122 and 10103, which confirms the downward order
    // for these two tables as well.
    EXPECT_EQ(NotFound([&] { TowerCardAttributeHelper::GetHeroLevelGrowUpValue(3, 201, b); }),
              TableMessage("HeroLevelGrowUpConfig", 20122));
    EXPECT_EQ(NotFound([&] { TowerCardAttributeHelper::GetBattleLevelGrowUpValue(4, 101, b); }),
              TableMessage("BattleLevelGrowUpConfig", 10103));
}

// Growth by level must come before star scaling: (50 + 5) × 1.5 is 82.5, while the other order
// would give 50 × 1.5 + 5 = 80. The attack time also pins the arithmetic to its last digit. A
// direct 1.25 / 1.5 prints 0.8333333333333334, and going through the reciprocals gives the
// 0.8333333333333333 expected here.
TEST_F(TowerCardFixture, ComposedCardPrintsItsFigures) {
    TowerCardAttrubute a;
    TowerCardAttributeHelper::GetTowerBaseAttribute(101, a);
    TowerCardAttributeHelper::GetTowerLevelGrowUpValue(2, 101, a);
    TowerCardAttributeHelper::GetStarGrowUpValue(2, 101, a);
    // attack (50 + 5) × 1.5; attackTime 1 / ((1 / 1.25) × 1.5); entry1 11 × 1; entry2 2.25 ÷ 2; entry3 -1
    // × 1.25.
    EXPECT_EQ(a.ToString(), "attack:82.5,attackTime:0.8333333333333333,entry1:11,entry2:1.125,entry3:-1.25");
}

// One record is carried through 400 calls, including whatever failed calls left in it, so odd
// mixtures build up. The seed is fixed and a failure can be repeated. Only the not-found error is
// accepted; any other exception ends the test.
TEST_F(TowerCardFixture, RandomSequencesEitherApplyOrRaiseTheNotFoundError) {
    // The list mixes cards with rows, cards without, an alias of 101 through its low 32 bits, the
    // wrapping card, and the smallest 64-bit id, whose low 32 bits are zero.
    const int64_t ids[] = {101,      102,
                           103,      201,
                           999,      0,
                           -1,       (int64_t{1} << 32) + 101,
                           30000000, std::numeric_limits<int64_t>::min()};
    // The value 11 stands for a language outside the two the fixture has texts for.
    const Language languages[] = {Language::English, Language::German, static_cast<Language>(11)};
    std::mt19937 random(20261223);
    TowerCardAttrubute a;
    int applied = 0;
    for (int step = 0; step < 400; ++step) {
        const int64_t id = ids[random() % std::size(ids)];
        // The range is -2 to 4: up to 1 nothing is looked up, and 4 is beyond the rows of each
        // card. The generator yields unsigned numbers, so the cast has to come before the
        // subtraction or small draws would wrap around.
        const int level = static_cast<int>(random() % 7) - 2;
        language.Set(languages[random() % std::size(languages)]);
        try {
            switch (random() % 6) {
                case 0:
                    TowerCardAttributeHelper::GetTowerBaseAttribute(id, a);
                    break;
                case 1:
                    TowerCardAttributeHelper::GetHeroBaseAttribute(id, a);
                    break;
                case 2:
                    TowerCardAttributeHelper::GetStarGrowUpValue(level, id, a);
                    break;
                case 3:
                    TowerCardAttributeHelper::GetTowerLevelGrowUpValue(level, id, a);
                    break;
                case 4:
                    TowerCardAttributeHelper::GetHeroLevelGrowUpValue(level, id, a);
                    break;
                default:
                    TowerCardAttributeHelper::GetBattleLevelGrowUpValue(level, id, a);
                    break;
            }
            // Reached only when the call returned without raising.
            ++applied;
        } catch (const KeyNotFoundException& e) {
            EXPECT_THAT(e.what(), ::testing::StartsWith("配置找不到，配置表名: "));
        }
        // Checked after failures too, since a partly composed record must still print.
        EXPECT_FALSE(a.ToString().empty());
    }
    // Guards against a run in which each call failed and the loop proved nothing about applying.
    EXPECT_GT(applied, 0);
}

}  // namespace
}  // namespace ET
