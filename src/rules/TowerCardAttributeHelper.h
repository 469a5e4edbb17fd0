#pragma once
// Composes the effective figures of a tower card from the tables: the card's base row and skill
// rows, and the four growth tables by in-battle level, star level, card level and hero level.
//
// Each operation changes the caller's record in place, adding to, scaling or overwriting only the
// members it names. The caller picks the operations and their order. Every lookup is a table `Get`:
// a missing row raises the table's not-found error, and the record keeps whatever the operation
// changed before it (the base operations look up their three rows before touching the record; their
// text lookups come last).
//
// Growth rows are keyed card id × 100 + a step suffix, computed in wrapping 32-bit arithmetic on the
// low 32 bits of `configId`: in-battle level k (suffix k), star level k (10 + k), card and hero level
// k (20 + k). Level L applies the steps L − 1 down to 1, so a level below 2 looks nothing up.
//
// Reads the tables' current instances and the current language. Main thread only.

#include <cstdint>

#include "rules/TowerCardAttrubute.h"

namespace ET {

class TowerCardAttributeHelper {
public:
    TowerCardAttributeHelper() = delete;

    // Adds the unit card's base attack, attack interval and morale figures and its skill's entries
    // 1 to 4; sets units, icons and current-language names 1 to 4.
    static void GetTowerBaseAttribute(int64_t configId, TowerCardAttrubute& attribute);
    // Adds the hero card's morale figures and its skill's entries 1 to 6; sets units, icons and
    // names 1 to 6. Attack and attack interval are left alone.
    static void GetHeroBaseAttribute(int64_t configId, TowerCardAttrubute& attribute);
    // Scales attack, attack interval and entries 1 to 4 by the summed star fractions s of the star
    // rows: × (1 + s) for s ≥ 0, ÷ (1 + |s|) for s < 0.
    static void GetStarGrowUpValue(int32_t level, int64_t configId, TowerCardAttrubute& attribute);
    // Adds the card-level growth to attack, attack interval and entries 1 to 4.
    static void GetTowerLevelGrowUpValue(int32_t level, int64_t configId, TowerCardAttrubute& attribute);
    // Adds the hero-level growth to entries 1 to 4 (the rows' entries 5 and 6 are not applied).
    static void GetHeroLevelGrowUpValue(int32_t level, int64_t configId, TowerCardAttrubute& attribute);
    // Adds the in-battle growth to attack, attack interval and entries 1 to 4.
    static void GetBattleLevelGrowUpValue(int32_t level, int64_t configId, TowerCardAttrubute& attribute);

    // The growth row key: low 32 bits of `configId` × 100 + `suffix`, wrapping in 32 bits.
    [[nodiscard]] static int32_t GrowUpKey(int64_t configId, int64_t suffix) noexcept;

private:
    // `currentValue` scaled by the star rows of steps level − 1 down to 1; `index` picks the column
    // (0 BaseAttack, 1 AttackTime, 2 to 5 Entry1 to Entry4; any other index sums nothing but still
    // looks each row up).
    static double GetSingleStarGrowUpValue(double currentValue, int32_t level, int64_t configId,
                                           int32_t index);
};

}  // namespace ET
