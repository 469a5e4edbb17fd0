// The rules over the demo data set (demo/content/tables): with all 82 tables built from it, every
// card composes its figures at every level the growth tables carry, in every language, and the
// lookups answer for the demo's arena, boxes, texts and upgrade rows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "RulesFixture.h"
#include "codemodules/ResidentModules.h"
#include "rules/TowerCardAttributeHelper.h"
#include "runtime/core/Attributes.h"
#include "tables/catalog/Account.h"
#include "tables/catalog/Shop.h"
#include "tables/catalog/Texts.h"
#include "tables/catalog/Units.h"
#include "tables/catalog/ValueSets.h"

namespace ET {
namespace {

namespace fs = std::filesystem;
using RulesTest::ScopedLanguage;

// The tables are shared by the whole suite, while the language scope is made anew for each test.
class DemoRules : public ::testing::Test {
protected:
    // Builds every resident table class from its demo file once for the suite.
    static void SetUpTestSuite() {
        const fs::path folder = fs::path(TESSEL_SOURCE_DIR) / "demo/content/tables";
        // Counts the tables so that the check below catches a table class dropped from the module,
        // which the loop alone would pass over.
        size_t built = 0;
        for (const Type* type : ResidentModules::FromHotFix().GetTypes()) {
            // The module also holds types that are not tables; those without the config attribute
            // have no file to read.
            if (!type->IsDefined(TypeOf<ConfigAttribute>())) continue;
            const TableSchema& schema = TableSchema::Of(*type);
            std::ifstream in(folder / (schema.TableName() + ".json"));
            // A missing file stops the set-up here and names its table, before the parser sees an
            // empty stream.
            ASSERT_TRUE(in) << schema.TableName();
            const auto bytes = schema.BytesFromJson(nlohmann::json::parse(in));
            (void)ProtobufHelper::FromBytes(*type, bytes.data(), bytes.size());
            ++built;
        }
        ASSERT_EQ(built, 82u);
    }

    // The highest level whose growth steps all exist for `configId` (suffix base 0, 10 or 20).
    template <class Table>
    static int TopLevel(int64_t configId, int base) {
        // The loop starts at 1 because the step keyed with a level leads to the next one. With
        // base 20 and steps 21 and 22 present, the loop stops at 23 and returns 3.
        int level = 1;
        while (Table::Instance->Contain(TowerCardAttributeHelper::GrowUpKey(configId, base + level)))
            ++level;
        return level;
    }

    // Built before each test body and undone after it, so a language set in one test does not
    // reach the next.
    ScopedLanguage language{Language::English};
};

TEST_F(DemoRules, EveryCardComposesAtEveryLevelInEveryLanguage) {
    for (const Language lang :
         {Language::English, Language::German, Language::Chinese, Language::ChineseTraditional}) {
        language.Set(lang);
        for (const auto& [id, unit] : UnitConfigCategory::Instance->GetAll()) {
            const int top = TopLevel<LevelGrowUpConfigCategory>(id, 20);
            const int stars = TopLevel<BattleStarGrowUpConfigCategory>(id, 10);
            const int battle = TopLevel<BattleLevelGrowUpConfigCategory>(id, 0);
            // A result of 1 would mean no growth rows at all, so these bounds require at least two
            // steps for every card.
            EXPECT_GE(top, 3) << id;
            EXPECT_GE(stars, 3) << id;
            TowerCardAttrubute a;
            TowerCardAttributeHelper::GetTowerBaseAttribute(id, a);
            EXPECT_FALSE(a.name1.empty()) << id << " " << LanguageName(lang);
            // Copied now because the growth calls below work on the same `a`.
            const double base = a.attack;
            TowerCardAttributeHelper::GetTowerLevelGrowUpValue(top, id, a);
            TowerCardAttributeHelper::GetStarGrowUpValue(stars, id, a);
            TowerCardAttributeHelper::GetBattleLevelGrowUpValue(battle, id, a);
            EXPECT_GT(a.attack, base) << id << ": the demo cards grow";
            EXPECT_THAT(a.ToString(), ::testing::StartsWith("attack:"));
            // Reaching `top + 1` needs the step keyed with `top`, which is the one TopLevel found
            // absent.
            EXPECT_THROW(TowerCardAttributeHelper::GetTowerLevelGrowUpValue(top + 1, id, a),
                         KeyNotFoundException);
        }
        for (const auto& [id, hero] : HeroConfigCategory::Instance->GetAll()) {
            TowerCardAttrubute a;
            TowerCardAttributeHelper::GetHeroBaseAttribute(id, a);
            TowerCardAttributeHelper::GetHeroLevelGrowUpValue(TopLevel<HeroLevelGrowUpConfigCategory>(id, 20),
                                                              id, a);
            // Heroes carry their name in `name6`, where units use `name1`, and their attack is
            // expected to stay 0 even after growth.
            EXPECT_FALSE(a.name6.empty()) << id << " " << LanguageName(lang);
            EXPECT_EQ(a.attack, 0);
        }
        // Stays inside the language loop because the lookup needs a scale row for the current
        // language; the sizes differ by row, so only the sprite tag is compared.
        EXPECT_THAT(FontScaleCConfigCategory::Instance->GetRichFont(3, 0),
                    ::testing::HasSubstr("<sprite=3>"));
    }
}

TEST_F(DemoRules, LookupsAnswerForTheDemoRows) {
    const auto& arena = *ArenaConfigCategory::Instance;
    EXPECT_EQ(arena.GetArenaLevelByScore(0), 1);
    // 399 and 400 are the two sides of the first boundary; a million lies far past the cap and
    // gives 14.
    EXPECT_EQ(arena.GetArenaLevelByScore(399), 1);
    EXPECT_EQ(arena.GetArenaLevelByScore(400), 2);
    EXPECT_EQ(arena.GetArenaLevelByScore(1000000), 14);

    // One count walks the unit rows and the other the presentation rows, so equal results show
    // that the two demo tables agree on camps and locks.
    for (const CampType camp : {CampType::所有, CampType::生活街区, CampType::黑暗协会, CampType::Null}) {
        EXPECT_EQ(UnitConfigCategory::Instance->GetAllCountByCamp(camp),
                  UnitCConfigCategory::Instance->GetAllCountByCamp(camp))
            << static_cast<int>(camp);
    }
    // Two zeros would also pass the comparison above, so the total must be positive.
    EXPECT_GT(UnitConfigCategory::Instance->GetAllCountByCamp(CampType::所有), 0);
    EXPECT_GT(HeroCConfigCategory::Instance->GetAllCount(), 0);

    const auto& upgrades = *UnitUpInfoConfigCategory::Instance;
    // The rate sums the levels below: level 12 adds rows 1 to 11, level 2 only row 1. Level 13
    // answers 0 instead of a larger sum.
    EXPECT_GT(upgrades.GetAttackRate(12, Rarity::传奇), upgrades.GetAttackRate(2, Rarity::传奇));
    EXPECT_EQ(upgrades.GetAttackRate(13, Rarity::传奇), 0);

    const auto shopRow = ShopBoxGrowUpConfigCategory::Instance->GetOne();
    ASSERT_NE(shopRow, nullptr);
    EXPECT_LE(shopRow->GetMinCoin(400001), shopRow->GetMaxCoin(400001));
    EXPECT_GT(shopRow->GetAllCanGetCardCount(400001), 0);

    ASSERT_NE(DonationGrowUpConfigCategory::Instance->GetDonationConfigByScore(0), nullptr);
    // Level 0 has no level below it, so the threshold is 0.
    EXPECT_EQ(FriendInvitedRewardsConfigCategory::Instance->GetLastLevelNum(0), 0);
    // A stored rarity of 0 is read as 普通, so no item may report 0.
    for (const auto& [id, prop] : PropConfigCategory::Instance->GetAll()) {
        EXPECT_NE(static_cast<int>(prop->GetRarity()), 0) << id;
    }
}

}  // namespace
}  // namespace ET
