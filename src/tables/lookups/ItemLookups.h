#pragma once
// Item and gift lookups, and the reward box figures of the two box growth rows.
//
// Each lookup is a free function whose first parameter is the row it is asked of. Box operations
// take a box id (64-bit) and yield 0 or false for a box the row has no columns for, never an error.
// Main thread only.

#include <cstdint>
#include <string>

namespace ET {

class BattleBoxGrowUpConfig;
class OptSpecialGiftConfig;
class PropConfig;
class ShopBoxGrowUpConfig;
enum class Rarity : int32_t;

// The row's `Rarity` column (never 0 once the table is built).
[[nodiscard]] Rarity GetRarity(const PropConfig& config);
// The icon of the avatar presentation row of item `propId`: PropC[Prop[propId].AttachedAvatarID].Icon.
// Either row missing raises its table's not-found error.
[[nodiscard]] std::string GetAvatarIcon(int propId);

// The limitNum of the last entry of the parsed gift key list whose id is `id`, 0 when none.
[[nodiscard]] int32_t GetLimit(const OptSpecialGiftConfig& config, int id);

// Shop boxes 400001 to 400004.
[[nodiscard]] int32_t GetMinCoin(const ShopBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetMaxCoin(const ShopBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetCanGetCommCardCount(const ShopBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetCanGetRareCardCount(const ShopBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetCanGetEpicCardCount(const ShopBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetCanGetLegendCardCount(const ShopBoxGrowUpConfig& row, int64_t boxId);
// Common + rare + epic + legendary, wrapping in 32 bits.
[[nodiscard]] int32_t GetAllCanGetCardCount(const ShopBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] bool CanGetEpicCard(const ShopBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] bool CanGetLegendCard(const ShopBoxGrowUpConfig& row, int64_t boxId);

// Battle boxes: the full boxes 400005 to 400012, 400014 and 400015, and the special boxes 401001
// (coins, diamonds), 401002 and 401101 (ice cream, rare cards) and 401102 (rare and epic cards),
// whose total counts their rare cards only.
[[nodiscard]] int32_t GetMinCoin(const BattleBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetMaxCoin(const BattleBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetMinDiamond(const BattleBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetMaxDiamond(const BattleBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetMinIceCream(const BattleBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetMaxIceCream(const BattleBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetCanGetCommCardCount(const BattleBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetCanGetRareCardCount(const BattleBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetCanGetEpicCardCount(const BattleBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetCanGetLegendCardCount(const BattleBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] int32_t GetAllCanGetCardCount(const BattleBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] bool CanGetEpicCard(const BattleBoxGrowUpConfig& row, int64_t boxId);
[[nodiscard]] bool CanGetLegendCard(const BattleBoxGrowUpConfig& row, int64_t boxId);

}  // namespace ET
