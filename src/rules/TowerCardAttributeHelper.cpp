/*
 * Builds up a card's figures in a record the caller owns: the base operations add table rows to
 * it, and the growth operations then scale or add to what is there. Star growth multiplies, so it
 * needs the base figures first, and its place relative to the additive growth matters: attack 100
 * with a star sum of 0.5 and a level growth of 10 gives 160 when stars come first, 165 when they
 * come last. Both growth loops share one key formula, and nothing is kept between calls.
 */
#include "rules/TowerCardAttributeHelper.h"

#include <cmath>

#include "tables/catalog/Texts.h"
#include "tables/catalog/Units.h"
#include "tables/lookups/TableAccess.h"

namespace ET {

using TableAccess::InstanceOf;
using TableAccess::Text;

int32_t TowerCardAttributeHelper::GrowUpKey(int64_t configId, int64_t suffix) noexcept {
    // Unsigned arithmetic makes an overflow wrap, where a signed one would be undefined. Card 1001
    // with suffix 12 gives 100112; card 42949673 multiplies to 4294967300, which wraps to 4, so
    // suffix 12 gives 16.
    const auto low = static_cast<uint32_t>(static_cast<uint64_t>(configId));
    return static_cast<int32_t>(low * 100u + static_cast<uint32_t>(static_cast<uint64_t>(suffix)));
}

void TowerCardAttributeHelper::GetTowerBaseAttribute(int64_t configId, TowerCardAttrubute& a) {
    const auto unit = InstanceOf<UnitConfigCategory>().Get(static_cast<int32_t>(configId));
    const auto skill = InstanceOf<UnitSkillConfigCategory>().Get(unit->SkillId);
    // Both skill tables are keyed by the same SkillId, so a skill needs a row in each.
    const auto skillView = InstanceOf<UnitSkillCConfigCategory>().Get(unit->SkillId);

    // Numbers accumulate while the texts below are overwritten, so applying this twice to one
    // record doubles its figures; start from a fresh record.
    a.attack += static_cast<double>(unit->BaseAttack);
    a.attackTime += unit->AttackTime;
    a.moraleOnStage += unit->MoraleOnStage;
    a.moraleRejuvenate += unit->MoraleRejuvenate;

    a.entry1 += skill->Entry1;
    a.entry2 += skill->Entry2;
    a.entry3 += skill->Entry3;
    a.entry4 += skill->Entry4;

    a.unit1 = Text(skill->Unit1);
    a.unit2 = Text(skill->Unit2);
    a.unit3 = Text(skill->Unit3);
    a.unit4 = Text(skill->Unit4);

    a.icon1 = Text(skillView->Entry1Icon);
    a.icon2 = Text(skillView->Entry2Icon);
    a.icon3 = Text(skillView->Entry3Icon);
    a.icon4 = Text(skillView->Entry4Icon);

    // The names are stored as finished text, so a record composed before a language change keeps
    // the old language until it is composed again.
    a.name1 = CharacterConfigCategory::GetString(skill->EntryStrId1);
    a.name2 = CharacterConfigCategory::GetString(skill->EntryStrId2);
    a.name3 = CharacterConfigCategory::GetString(skill->EntryStrId3);
    a.name4 = CharacterConfigCategory::GetString(skill->EntryStrId4);
}

void TowerCardAttributeHelper::GetHeroBaseAttribute(int64_t configId, TowerCardAttrubute& a) {
    const auto hero = InstanceOf<HeroConfigCategory>().Get(static_cast<int32_t>(configId));
    const auto skill = InstanceOf<HeroSkillConfigCategory>().Get(hero->SkillId);
    const auto skillView = InstanceOf<HeroSkillCConfigCategory>().Get(hero->SkillId);

    a.moraleOnStage += hero->MoraleOnStage;
    a.moraleRejuvenate += hero->MoraleRejuvenate;

    a.entry1 += skill->Entry1;
    a.entry2 += skill->Entry2;
    a.entry3 += skill->Entry3;
    a.entry4 += skill->Entry4;
    // Entries 5 and 6 get their values only here; the growth operations below stop at entry 4.
    a.entry5 += skill->Entry5;
    a.entry6 += skill->Entry6;

    // The hero skill table names its fourth unit column `Unit`.
    a.unit1 = Text(skill->Unit1);
    a.unit2 = Text(skill->Unit2);
    a.unit3 = Text(skill->Unit3);
    a.unit4 = Text(skill->Unit);
    a.unit5 = Text(skill->Unit5);
    a.unit6 = Text(skill->Unit6);

    a.icon1 = Text(skillView->EntryIcon1);
    a.icon2 = Text(skillView->EntryIcon2);
    a.icon3 = Text(skillView->EntryIcon3);
    a.icon4 = Text(skillView->EntryIcon4);
    a.icon5 = Text(skillView->EntryIcon5);
    a.icon6 = Text(skillView->EntryIcon6);

    a.name1 = CharacterConfigCategory::GetString(skill->EntryStrId1);
    a.name2 = CharacterConfigCategory::GetString(skill->EntryStrId2);
    a.name3 = CharacterConfigCategory::GetString(skill->EntryStrId3);
    a.name4 = CharacterConfigCategory::GetString(skill->EntryStrId4);
    a.name5 = CharacterConfigCategory::GetString(skill->EntryStrId5);
    a.name6 = CharacterConfigCategory::GetString(skill->EntryStrId6);
}

double TowerCardAttributeHelper::GetSingleStarGrowUpValue(double currentValue, int32_t level,
                                                          int64_t configId, int32_t index) {
    if (level < 2) return currentValue;
    auto& table = InstanceOf<BattleStarGrowUpConfigCategory>();
    double sum = 0;
    // Level 3 reads suffixes 12 and then 11. The row of the level itself is not needed, since step
    // k leads from level k to k + 1.
    for (int64_t k = int64_t{level} - 1; k >= 1; --k) {
        const auto row = table.Get(GrowUpKey(configId, 10 + k));
        switch (index) {
            case 0:
                sum += row->BaseAttack;
                break;
            case 1:
                sum += row->AttackTime;
                break;
            case 2:
                sum += row->Entry1;
                break;
            case 3:
                sum += row->Entry2;
                break;
            case 4:
                sum += row->Entry3;
                break;
            case 5:
                sum += row->Entry4;
                break;
            default:
                break;
        }
    }
    // A sum of 0.5 turns 200 into 300. A sum of -0.25 turns 200 into 160 (200 / 1.25), not 150, so
    // a negative sum shrinks the value without bringing it to zero or flipping its sign.
    if (sum >= 0) return (sum + 1) * currentValue;
    // Written as the reciprocal of a reciprocal so that a value of 0 stays 0 (1 / inf).
    return 1 / ((1 / currentValue) * (std::abs(sum) + 1));
}

void TowerCardAttributeHelper::GetStarGrowUpValue(int32_t level, int64_t configId, TowerCardAttrubute& a) {
    // Each call walks the same star rows again for one column, so every figure is scaled by its
    // own sum. A second application compounds, because it scales the already scaled values.
    a.attack = GetSingleStarGrowUpValue(a.attack, level, configId, 0);
    a.attackTime = GetSingleStarGrowUpValue(a.attackTime, level, configId, 1);
    a.entry1 = GetSingleStarGrowUpValue(a.entry1, level, configId, 2);
    a.entry2 = GetSingleStarGrowUpValue(a.entry2, level, configId, 3);
    a.entry3 = GetSingleStarGrowUpValue(a.entry3, level, configId, 4);
    a.entry4 = GetSingleStarGrowUpValue(a.entry4, level, configId, 5);
}

namespace {

// Adds to `a` the growth rows of the levels below `level`, keyed by suffix `offset` + level and taken
// from the top level down. Rows without attack columns (heroes) grow the entries only.
template <class Table>
void AddLevelGrowUp(int32_t level, int64_t configId, int64_t offset, TowerCardAttrubute& a) {
    if (level < 2) return;
    auto& table = InstanceOf<Table>();
    // Each row is added as soon as it is read, so when a lower step's row is missing, the higher
    // steps are already in the record.
    for (int64_t k = int64_t{level} - 1; k >= 1; --k) {
        const auto row = table.Get(TowerCardAttributeHelper::GrowUpKey(configId, offset + k));
        // Decided at compile time from the row type: a table whose rows gain a BaseAttack column
        // starts growing attack too, and must then also have AttackTime.
        if constexpr (requires { row->BaseAttack; }) {
            a.attack += row->BaseAttack;
            a.attackTime += row->AttackTime;
        }
        a.entry1 += row->Entry1;
        a.entry2 += row->Entry2;
        a.entry3 += row->Entry3;
        a.entry4 += row->Entry4;
    }
}

}  // namespace

void TowerCardAttributeHelper::GetTowerLevelGrowUpValue(int32_t level, int64_t configId,
                                                        TowerCardAttrubute& a) {
    // Card 1001 at level 3 reads keys 100122 and 100121.
    AddLevelGrowUp<LevelGrowUpConfigCategory>(level, configId, 20, a);
}

void TowerCardAttributeHelper::GetHeroLevelGrowUpValue(int32_t level, int64_t configId,
                                                       TowerCardAttrubute& a) {
    // The suffixes are the same as for card levels; only the table differs.
    AddLevelGrowUp<HeroLevelGrowUpConfigCategory>(level, configId, 20, a);
}

void TowerCardAttributeHelper::GetBattleLevelGrowUpValue(int32_t level, int64_t configId,
                                                         TowerCardAttrubute& a) {
    // With offset 0, card 1001 at level 3 reads keys 100102 and 100101.
    AddLevelGrowUp<BattleLevelGrowUpConfigCategory>(level, configId, 0, a);
}

}  // namespace ET
