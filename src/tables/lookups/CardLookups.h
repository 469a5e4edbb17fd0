#pragma once
// Card lookups: upgrade figures by card level and rarity, and counts of available cards (a card is
// available unless its presentation row's `Lock` is 1).
//
// Each lookup is a free function whose first parameter is the table it is asked of. Main thread
// only.

#include <cstdint>

namespace ET {

class HeroCConfigCategory;
class UnitCConfigCategory;
class UnitConfigCategory;
class UnitUpInfoConfigCategory;
enum class CampType : int32_t;
enum class Rarity : int32_t;

// Row k of the upgrade table describes the upgrade from level k. Levels 0 and 13 yield 0 without a
// lookup; otherwise the row of `level` must exist (not-found error), and a rarity outside the four
// values yields 0. Columns by rarity 1 to 4:
// cards spent (SpendCardNum), rate added (UpCritRate), experience gained (UpExp), coins spent
// (SpendCoin).
[[nodiscard]] int32_t GetUnitUpCardNum(const UnitUpInfoConfigCategory& table, int level, Rarity rarity);
[[nodiscard]] int32_t GetUnitUpAddAttackRateNum(const UnitUpInfoConfigCategory& table, int level,
                                                Rarity rarity);
[[nodiscard]] int32_t GetUnitUpAddExpNum(const UnitUpInfoConfigCategory& table, int level, Rarity rarity);
[[nodiscard]] int32_t GetUnitUpSpendCoinNum(const UnitUpInfoConfigCategory& table, int level, Rarity rarity);
// The rate accumulated at `level`: the rarity's UpCritRate of rows level − 1 down to 1 (each row is
// looked up even for an unknown rarity). Levels below 2 and level 13 yield 0. The sum wraps in 32
// bits.
[[nodiscard]] int32_t GetAttackRate(const UnitUpInfoConfigCategory& table, int level, Rarity rarity);

// The available unit cards of `campType` (`所有` counts every camp), walking the unit rows and
// reading each one's presentation row (which must exist).
[[nodiscard]] int32_t GetAllCountByCamp(const UnitConfigCategory& table, CampType campType);
// The same count, walking the presentation rows and reading each available one's unit row (which
// must exist).
[[nodiscard]] int32_t GetAllCountByCamp(const UnitCConfigCategory& table, CampType campType);
// The hero presentation rows whose `Lock` is not 1.
[[nodiscard]] int32_t GetAllCount(const HeroCConfigCategory& table);

}  // namespace ET
