/*
 * Answers card questions from table rows in two ways. The upgrade figures pick one of four
 * per-rarity columns in the row of a level, either for that level alone or summed over the levels
 * below it. The counts walk a whole table and skip locked rows, joining unit rows and their view
 * rows by Id where camp and lock are stored apart.
 */
#include "tables/lookups/CardLookups.h"

#include "tables/catalog/Units.h"
#include "tables/catalog/ValueSets.h"
#include "tables/lookups/TableAccess.h"

namespace ET {

using TableAccess::InstanceOf;
using TableAccess::RowOf;

namespace {

// The column of `rarity` among four per-rarity columns, or null for a value outside the four.
template <class Row>
const int32_t* ByRarity(const Row& row, Rarity rarity, int32_t Row::*c1, int32_t Row::*c2, int32_t Row::*c3,
                        int32_t Row::*c4) {
    // The pointers must come in rarity order: 500003 selects c3. Returning an address keeps a
    // stored 0 distinct from an unlisted rarity.
    switch (static_cast<int32_t>(rarity)) {
        case 500001:
            return &(row.*c1);
        case 500002:
            return &(row.*c2);
        case 500003:
            return &(row.*c3);
        case 500004:
            return &(row.*c4);
        default:
            return nullptr;
    }
}

using UpRow = UnitUpInfoConfig;

int32_t UpgradeFigure(const UnitUpInfoConfigCategory& table, int level, Rarity rarity, int32_t UpRow::*c1,
                      int32_t UpRow::*c2, int32_t UpRow::*c3, int32_t UpRow::*c4) {
    // Levels 0 and 13 yield 0 without touching the table. Any other level is looked up before the
    // rarity is examined, so its row is needed even when the rarity matches no column.
    if (level == 0 || level == 13) return 0;
    const int32_t* value = ByRarity<UpRow>(*table.Get(level), rarity, c1, c2, c3, c4);
    return value ? *value : 0;
}

// As the requested camp, this value matches units of every camp.
constexpr int32_t kAllCamps = 1;

}  // namespace

int32_t GetUnitUpCardNum(const UnitUpInfoConfigCategory& table, int level, Rarity rarity) {
    return UpgradeFigure(table, level, rarity, &UpRow::SpendCardNum1, &UpRow::SpendCardNum2,
                         &UpRow::SpendCardNum3, &UpRow::SpendCardNum4);
}

int32_t GetUnitUpAddAttackRateNum(const UnitUpInfoConfigCategory& table, int level, Rarity rarity) {
    return UpgradeFigure(table, level, rarity, &UpRow::UpCritRate1, &UpRow::UpCritRate2, &UpRow::UpCritRate3,
                         &UpRow::UpCritRate4);
}

int32_t GetUnitUpAddExpNum(const UnitUpInfoConfigCategory& table, int level, Rarity rarity) {
    return UpgradeFigure(table, level, rarity, &UpRow::UpExp1, &UpRow::UpExp2, &UpRow::UpExp3,
                         &UpRow::UpExp4);
}

int32_t GetUnitUpSpendCoinNum(const UnitUpInfoConfigCategory& table, int level, Rarity rarity) {
    return UpgradeFigure(table, level, rarity, &UpRow::SpendCoin1, &UpRow::SpendCoin2, &UpRow::SpendCoin3,
                         &UpRow::SpendCoin4);
}

int32_t GetAttackRate(const UnitUpInfoConfigCategory& table, int level, Rarity rarity) {
    if (level < 2 || level == 13) return 0;
    // Unsigned addition wraps on overflow, where signed addition would be undefined.
    uint32_t sum = 0;
    // Sums the steps already taken, leaving out the row of the current level: level 4 adds rows 3,
    // 2 and 1. An unlisted rarity adds nothing, so the result is then 0.
    for (int k = level - 1; k >= 1; --k) {
        const int32_t* rate = ByRarity<UpRow>(*table.Get(k), rarity, &UpRow::UpCritRate1, &UpRow::UpCritRate2,
                                              &UpRow::UpCritRate3, &UpRow::UpCritRate4);
        if (rate) sum += static_cast<uint32_t>(*rate);
    }
    return static_cast<int32_t>(sum);
}

int32_t GetAllCountByCamp(const UnitConfigCategory& table, CampType campType) {
    const auto& views = InstanceOf<UnitCConfigCategory>();
    const auto camp = static_cast<int32_t>(campType);
    int32_t count = 0;
    for (const auto& [id, handle] : table.GetAll()) {
        const auto& unit = RowOf(handle);
        // The lock flag is read from the view table, so each unit row needs a view row with the
        // same Id.
        if (views.Get(unit.Id)->Lock == 1) continue;
        if (camp == kAllCamps || camp == unit.CampType) ++count;
    }
    return count;
}

int32_t GetAllCountByCamp(const UnitCConfigCategory& table, CampType campType) {
    const auto& units = InstanceOf<UnitConfigCategory>();
    const auto camp = static_cast<int32_t>(campType);
    int32_t count = 0;
    for (const auto& [id, handle] : table.GetAll()) {
        const auto& view = RowOf(handle);
        if (view.Lock == 1) continue;
        // The camp is stored in the unit table. The all-camps test comes first, so that request
        // counts unlocked views without looking up their units.
        if (camp == kAllCamps || camp == units.Get(view.Id)->CampType) ++count;
    }
    return count;
}

int32_t GetAllCount(const HeroCConfigCategory& table) {
    int32_t count = 0;
    for (const auto& [id, handle] : table.GetAll()) {
        if (RowOf(handle).Lock != 1) ++count;
    }
    return count;
}

}  // namespace ET
