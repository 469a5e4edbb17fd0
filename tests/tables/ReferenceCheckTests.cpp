// The reference check between tables: a small consistent set of card tables passes, and each broken
// reference (a skill, a camp, a text, an item of a reward, a growth step, a level below) is reported
// once with its table, row, column and missing key; value-set members and wrapped growth keys are
// not broken; a target table that is missing leaves its references unchecked.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "TablesTestSupport.h"
#include "codemodules/ResidentModules.h"
#include "runtime/core/Attributes.h"
#include "tables/lookups/ReferenceCheck.h"

namespace ET::Tests {
namespace {

// A table class's rows as JSON, by table class name.
using Rows = std::map<std::string, std::string>;

// One unit card 1001 at initial level 2, with its presentation row, skill, camp, rarity, buff,
// texts and the one card-level growth step it starts with.
Rows Consistent() {
    // A growth key is card × 100 + an offset for its table + the step. The offset is 20 for
    // LevelGrowUp, 10 for BattleStarGrowUp and 0 for BattleLevelGrowUp, so step 1 of card 1001 is
    // 100100 + 20 + 1 = 100121, the one step that initial level 2 needs. The two battle tables are
    // empty but present: leaving one out would take it from the set, and the last test expects
    // exactly one unchecked reference.
    return {
        {"UnitConfigCategory",
         R"([{"Id":1001,"SkillId":2001,"CampType":500021,"RarityType":500001,"InitLevel":2}])"},
        {"UnitCConfigCategory", R"([{"Id":1001}])"},
        {"UnitSkillConfigCategory", R"([{"Id":2001,"BuffIds":[5001],"EntryStrId1":1}])"},
        {"UnitSkillCConfigCategory", R"([{"Id":2001}])"},
        {"CampConfigCategory", R"([{"Id":500021,"NameStrId":1}])"},
        {"RarityConfigCategory", R"([{"Id":500001}])"},
        {"BuffConfigCategory", R"([{"Id":5001}])"},
        {"CharacterConfigCategory", R"([{"Id":0},{"Id":1}])"},
        {"LevelGrowUpConfigCategory", R"([{"Id":100121}])"},
        {"BattleStarGrowUpConfigCategory", "[]"},
        {"BattleLevelGrowUpConfigCategory", "[]"},
    };
}

// The loop walks the hot-fix module's types, not the keys of `rows`, so a key that names no config
// table class is ignored without an error. Rows go from JSON to bytes and are then decoded, so the
// check sees decoded tables.
TableSet Build(const Rows& rows) {
    TableSet tables;
    for (const Type* type : ResidentModules::FromHotFix().GetTypes()) {
        if (!type->IsDefined(TypeOf<ConfigAttribute>())) continue;
        const TableSchema& schema = TableSchema::Of(*type);
        auto it = rows.find(schema.TableName());
        // A table without an entry stays out of the set, which differs from "[]": an absent target
        // leaves its references unchecked, an empty one makes them broken.
        if (it == rows.end()) continue;
        const std::vector<uint8_t> bytes = schema.BytesFromJson(nlohmann::json::parse(it->second));
        tables[schema.TableName()] = ProtobufHelper::FromBytes(*type, bytes.data(), bytes.size());
    }
    return tables;
}

// Returns the messages in the report's order and drops the unchecked references, so a test can
// pass just the tables it is about.
std::vector<std::string> Broken(const Rows& rows) {
    std::vector<std::string> texts;
    for (const BrokenReference& broken : CheckReferences(Build(rows)).Broken)
        texts.push_back(broken.ToString());
    return texts;
}

// `rows` is a copy, so the caller's set stays as it was. A change replaces the whole table, so it
// must repeat the rows it wants to keep; it can add or empty a table but not remove one.
Rows With(Rows rows, const Rows& changes) {
    for (const auto& [table, json] : changes)
        rows[table] = json;
    return rows;
}

TEST(ReferenceCheck, EachBrokenReferenceIsReportedWithItsTableRowColumnAndKey) {
    // `broken` holds the full messages in report order. The vectors are compared whole, so a
    // missing, extra, repeated or reordered message fails the case.
    struct Case {
        const char* name;
        Rows changes;
        std::vector<std::string> broken;
    };
    // A missing skill gives two messages because SkillId is looked up in both skill tables. Camps
    // 0 and 1 pass although no CampConfig row has those keys. In the gap case, keys 100121 and
    // 100123 are steps 1 and 3, so 100122 is missing below step 3; key 100112 is star step 2, so
    // 100111 is missing below it.
    const std::vector<Case> cases = {
        {"consistent", {}, {}},
        {"missing skill",
         {{"UnitConfigCategory",
           R"([{"Id":1001,"SkillId":9999,"CampType":500021,"RarityType":500001,"InitLevel":2}])"}},
         {"UnitConfigCategory: row 1001, column SkillId: no UnitSkillConfig row has the key 9999",
          "UnitConfigCategory: row 1001, column SkillId: no UnitSkillCConfig row has the key 9999"}},
        {"camp Null and all are value-set members",
         {{"UnitConfigCategory",
           R"([{"Id":1001,"SkillId":2001,"CampType":0,"RarityType":500001,"InitLevel":2},
                                     {"Id":1002,"SkillId":2001,"CampType":1,"RarityType":500001}])"},
          {"UnitCConfigCategory", R"([{"Id":1001},{"Id":1002}])"}},
         {}},
        {"missing camp and rarity",
         {{"UnitConfigCategory",
           R"([{"Id":1001,"SkillId":2001,"CampType":500026,"RarityType":500009,"InitLevel":2}])"}},
         {"UnitConfigCategory: row 1001, column CampType: no CampConfig row has the key 500026",
          "UnitConfigCategory: row 1001, column RarityType: no RarityConfig row has the key 500009"}},
        {"presentation rows both ways",
         {{"UnitCConfigCategory", R"([{"Id":1009}])"}},
         {"UnitConfigCategory: row 1001, column Id: no UnitCConfig row has the key 1001",
          "UnitCConfigCategory: row 1009, column Id: no UnitConfig row has the key 1009"}},
        {"missing buff and text",
         {{"UnitSkillConfigCategory", R"([{"Id":2001,"BuffIds":[5001,5002],"EntryStrId4":77}])"}},
         {"UnitSkillConfigCategory: row 2001, column BuffIds: no BuffConfig row has the key 5002",
          "UnitSkillConfigCategory: row 2001, column EntryStrId4: no CharacterConfig row has the key 77"}},
        {"growth below the initial level",
         {{"LevelGrowUpConfigCategory", R"([])"}},
         {"UnitConfigCategory: row 1001, column InitLevel: no LevelGrowUpConfig row has the key 100121 "
          "(growth step 1 of card 1001, which starts at level 2)"}},
        {"a gap between growth steps",
         {{"LevelGrowUpConfigCategory", R"([{"Id":100121},{"Id":100123}])"},
          {"BattleStarGrowUpConfigCategory", R"([{"Id":100112}])"}},
         {"UnitConfigCategory: row 1001, column Id: no LevelGrowUpConfig row has the key 100122 "
          "(growth step 2 of card 1001, below its step 3)",
          "UnitConfigCategory: row 1001, column Id: no BattleStarGrowUpConfig row has the key 100111 "
          "(growth step 1 of card 1001, below its step 2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new consistent set, so no case sees another's changes.
        EXPECT_EQ(Broken(With(Consistent(), c.changes)), c.broken);
    }
}

TEST(ReferenceCheck, GrowthKeysWrapAsTheTowerCardRulesComputeThem) {
    // 21474837 × 100 + 21 wraps past 2^31 to −2147483575.
    const Rows rows = {
        {"UnitConfigCategory", R"([{"Id":21474837,"InitLevel":2}])"},
        {"LevelGrowUpConfigCategory", R"([{"Id":-2147483575}])"},
    };
    // The sum is 2147483721, above the int32 maximum of 2147483647; less 2^32 it is the key of the
    // row given, so step 1 counts as present. The skill, camp and other target tables are left
    // out, so they add no broken references.
    EXPECT_EQ(Broken(rows), std::vector<std::string>{});
    // The table is emptied rather than dropped, which keeps the reference checked; the message
    // must show the wrapped key.
    EXPECT_EQ(Broken(With(rows, {{"LevelGrowUpConfigCategory", "[]"}})),
              std::vector<std::string>{
                  "UnitConfigCategory: row 21474837, column InitLevel: no LevelGrowUpConfig row has the key "
                  "-2147483575 (growth step 1 of card 21474837, which starts at level 2)"});
}

TEST(ReferenceCheck, RewardItemsAndTheLevelsThatLookupsComputeFromATable) {
    // Items 100001 and 400005 are found as a prop and a box, while 4000000000 is in no item table
    // and, though too large for int32, must be reported unwrapped. ArenaConfig has 2 entries, so
    // key 2 - 1 = 1 is needed, and it has only 2 and 3. Friend level 0 and unit level 1 are lowest
    // levels and need nothing below; the single donation row 9 gives no message either.
    const Rows rows = {
        {"PropConfigCategory", R"([{"Id":100001,"Rarity":500001}])"},
        {"RarityConfigCategory", R"([{"Id":500001}])"},
        {"BoxConfigConfigCategory", R"([{"Id":400005}])"},
        {"UnitConfigCategory", "[]"},
        {"HeroConfigCategory", "[]"},
        {"EmoticomConfigCategory", "[]"},
        {"ArenaRewardConfigCategory",
         R"([{"Id":1,"Reward":"[{'id':100001},{'id':400005},{'id':4000000000}]"}])"},
        {"ArenaConfigCategory", R"([{"Id":2},{"Id":3}])"},
        {"FriendInvitedRewardsConfigCategory", R"([{"Id":0,"Reward":"[]"},{"Id":2,"Reward":"[]"}])"},
        {"UnitUpInfoConfigCategory", R"([{"Id":1},{"Id":3},{"Id":12},{"Id":14}])"},
        {"DonationGrowUpConfigCategory", R"([{"Id":9}])"},
    };
    // The parentheses around the vector are needed: the preprocessor would take the commas between
    // its braces as separators of macro arguments.
    EXPECT_EQ(
        Broken(rows),
        (std::vector<std::string>{
            "ArenaRewardConfigCategory: row 1, column Reward: no item row has the key 4000000000 (a prop, "
            "box, card or emoticon)",
            "ArenaConfigCategory: no ArenaConfig row has the key 1 (the entry count minus one, which "
            "GetArenaLevelByScore reads)",
            "FriendInvitedRewardsConfigCategory: row 2, column Id: no FriendInvitedRewardsConfig row has the "
            "key 1 (the level below, which GetLastLevelNum reads)",
            "UnitUpInfoConfigCategory: row 3, column Id: no UnitUpInfoConfig row has the key 2 (the level "
            "below, which GetAttackRate reads)",
            "UnitUpInfoConfigCategory: row 12, column Id: no UnitUpInfoConfig row has the key 11 (the level "
            "below, which GetAttackRate reads)",
            "UnitUpInfoConfigCategory: row 14, column Id: no UnitUpInfoConfig row has the key 13 (the level "
            "below, which GetAttackRate reads)",
        }));
}

// Random skill tables and card growth steps: the check reports exactly the skill ids and the growth
// keys that are missing, worked out here the long way.
TEST(ReferenceCheck, RandomTablesReportExactlyTheMissingKeys) {
    // The fixed seed repeats the same rounds on each run, so the round number in a failure's trace
    // is enough to find its tables again.
    std::mt19937 rng(77);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::set<int32_t> skills;
        for (int32_t skill = 2001; skill <= 2006; ++skill)
            if (rng() % 2) skills.insert(skill);
        std::set<int32_t> steps;  // of card 1001's battle levels
        for (int32_t k = 1; k <= 6; ++k)
            if (rng() % 3) steps.insert(k);
        // Starting from json::array() matters when no row is added: it dumps as "[]", where a
        // default json value would dump as "null". Each unit also gets a presentation row, so the
        // Id columns of the two unit tables match.
        nlohmann::json units = nlohmann::json::array(), views = nlohmann::json::array();
        nlohmann::json skillRows = nlohmann::json::array(), growth = nlohmann::json::array();
        std::vector<std::string> expected;
        for (int32_t id = 1001; id <= 1004; ++id) {
            // Drawn from the same six ids as the skill set, 2001 to 2006, so both present and
            // missing skills occur. Cards that share a missing skill are each expected to report
            // it.
            const int32_t skill = 2001 + int32_t(rng() % 6);
            units.push_back({{"Id", id}, {"SkillId", skill}});
            views.push_back({{"Id", id}});
            if (!skills.contains(skill))
                expected.push_back("UnitConfigCategory: row " + std::to_string(id) +
                                   ", column SkillId: no UnitSkillConfig row has the key " +
                                   std::to_string(skill));
        }
        for (int32_t skill : skills)
            skillRows.push_back({{"Id", skill}});
        for (int32_t k : steps)
            growth.push_back({{"Id", 100100 + k}});
        // The set is ordered, so its last element is the highest step; with no steps, 0 keeps the
        // loop below from running. Steps {1, 3, 6} make 2, 4 and 5 missing, keys 100102, 100104
        // and 100105, while steps above 6 are not expected at all.
        const int32_t top = steps.empty() ? 0 : *steps.rbegin();
        for (int32_t k = 1; k < top; ++k)
            if (!steps.contains(k))
                expected.push_back(
                    "UnitConfigCategory: row 1001, column Id: no BattleLevelGrowUpConfig row has the key " +
                    std::to_string(100100 + k) + " (growth step " + std::to_string(k) +
                    " of card 1001, below its step " + std::to_string(top) + ")");
        // UnitSkillCConfigCategory is left out, so a missing skill gives one message here, not
        // two.
        const Rows rows = {{"UnitConfigCategory", units.dump()},
                           {"UnitCConfigCategory", views.dump()},
                           {"UnitSkillConfigCategory", skillRows.dump()},
                           {"BattleLevelGrowUpConfigCategory", growth.dump()}};
        // The order counts too: the skill messages of all cards come before the growth gaps of
        // card 1001.
        EXPECT_EQ(Broken(rows), expected);
    }
}

TEST(ReferenceCheck, AMissingTargetTableLeavesItsReferencesUnchecked) {
    Rows rows = Consistent();
    // Erased, not set to "[]": with an empty table, skill 2001 would be a broken reference.
    rows.erase("UnitSkillCConfigCategory");
    // The full report is needed here, since Broken() would drop the unchecked list.
    const ReferenceReport report = CheckReferences(Build(rows));
    EXPECT_TRUE(report.Broken.empty());
    EXPECT_EQ(report.Unchecked,
              std::vector<std::string>{
                  "UnitConfigCategory.SkillId: UnitSkillCConfigCategory is not among the tables"});
}

}  // namespace
}  // namespace ET::Tests
