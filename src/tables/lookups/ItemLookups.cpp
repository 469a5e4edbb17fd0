// The item lookups declared on the row classes of catalog/Shop.h: item rarity and avatar icon,
// special gift limits, and the reward box figures of the two box growth rows.

#include <span>

#include "tables/catalog/Shop.h"
#include "tables/catalog/ValueSets.h"
#include "tables/lookups/TableAccess.h"

namespace ET {

using TableAccess::InstanceOf;
using TableAccess::Text;

ET::Rarity PropConfig::GetRarity() const {
    return static_cast<ET::Rarity>(Rarity);
}

std::string PropConfig::GetAvatarIcon(int propId) {
    const auto prop = InstanceOf<PropConfigCategory>().Get(propId);
    return Text(InstanceOf<PropCConfigCategory>().Get(prop->AttachedAvatarID)->Icon);
}

int32_t OptSpecialGiftConfig::GetLimit(int id) const {
    if (!giftKeyList) {
        throw InvalidOperationException("OptSpecialGiftConfig " + std::to_string(Id) +
                                        ": the gift key list has not been parsed (the table was not built)");
    }
    int32_t limit = 0;
    for (const auto& entry : *giftKeyList) {
        if (entry.id == id) limit = entry.limitNum;
    }
    return limit;
}

namespace {

// The columns of one box in a box growth row; null where the box has no such column. A full box's
// total is its four card counts; a special box's total is its rare count alone.
template <class Row>
struct BoxColumns {
    using Count = int32_t Row::*;
    using Flag = double Row::*;
    int64_t boxId;
    Count coinMin, coinMax, diamondMin, diamondMax, creamMin, creamMax;
    Count comm, rare, epic, legend;
    Flag extraEpic, extraLegend;
    bool totalIsRareOnly;
};

#define TESSEL_FULL_BOX(Row, X)                                                                            \
    BoxColumns<Row> {                                                                                      \
        X, &Row::CoinMin##X, &Row::CoinMax##X, nullptr, nullptr, nullptr, nullptr, &Row::Comm##X,          \
            &Row::Rare##X, &Row::Epic##X, &Row::Legend##X, &Row::ExtraEpic##X, &Row::ExtraLegend##X, false \
    }

using Shop = ShopBoxGrowUpConfig;
using Battle = BattleBoxGrowUpConfig;

const BoxColumns<Shop> kShopBoxes[] = {
    TESSEL_FULL_BOX(Shop, 400001),
    TESSEL_FULL_BOX(Shop, 400002),
    TESSEL_FULL_BOX(Shop, 400003),
    TESSEL_FULL_BOX(Shop, 400004),
};

const BoxColumns<Battle> kBattleBoxes[] = {
    TESSEL_FULL_BOX(Battle, 400005),
    TESSEL_FULL_BOX(Battle, 400006),
    TESSEL_FULL_BOX(Battle, 400007),
    TESSEL_FULL_BOX(Battle, 400008),
    TESSEL_FULL_BOX(Battle, 400009),
    TESSEL_FULL_BOX(Battle, 400010),
    TESSEL_FULL_BOX(Battle, 400011),
    TESSEL_FULL_BOX(Battle, 400012),
    TESSEL_FULL_BOX(Battle, 400014),
    TESSEL_FULL_BOX(Battle, 400015),
    {401001, &Battle::CoinMin401001, &Battle::CoinMax401001, &Battle::DiamondMin401001,
     &Battle::DiamondMax401001, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true},
    {401002, nullptr, nullptr, nullptr, nullptr, &Battle::CreamMin401002, &Battle::CreamMax401002, nullptr,
     &Battle::Rare401002, nullptr, nullptr, nullptr, nullptr, true},
    {401101, nullptr, nullptr, nullptr, nullptr, &Battle::CreamMin401101, &Battle::CreamMax401101, nullptr,
     &Battle::Rare401101, nullptr, nullptr, nullptr, nullptr, true},
    {401102, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &Battle::Rare401102,
     &Battle::Epic401102, nullptr, nullptr, nullptr, true},
};

#undef TESSEL_FULL_BOX

template <class Row>
const BoxColumns<Row>* FindBox(std::span<const BoxColumns<Row>> boxes, int64_t boxId) {
    for (const auto& box : boxes) {
        if (box.boxId == boxId) return &box;
    }
    return nullptr;
}

const BoxColumns<Shop>* Box(const Shop&, int64_t boxId) {
    return FindBox<Shop>(kShopBoxes, boxId);
}
const BoxColumns<Battle>* Box(const Battle&, int64_t boxId) {
    return FindBox<Battle>(kBattleBoxes, boxId);
}

template <class Row>
int32_t Read(const Row& row, int64_t boxId, int32_t Row::*BoxColumns<Row>::*column) {
    const auto* box = Box(row, boxId);
    if (box == nullptr || box->*column == nullptr) return 0;
    return row.*(box->*column);
}

template <class Row>
bool Flag(const Row& row, int64_t boxId, double Row::*BoxColumns<Row>::*column) {
    const auto* box = Box(row, boxId);
    if (box == nullptr || box->*column == nullptr) return false;
    return row.*(box->*column) != 0;
}

template <class Row>
int32_t Total(const Row& row, int64_t boxId) {
    const auto* box = Box(row, boxId);
    if (box == nullptr) return 0;
    const auto at = [&](int32_t Row::*column) { return column ? static_cast<uint32_t>(row.*column) : 0u; };
    if (box->totalIsRareOnly) return static_cast<int32_t>(at(box->rare));
    return static_cast<int32_t>(at(box->comm) + at(box->rare) + at(box->epic) + at(box->legend));
}

}  // namespace

// clang-format off
int32_t ShopBoxGrowUpConfig::GetMinCoin(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Shop>::coinMin); }
int32_t ShopBoxGrowUpConfig::GetMaxCoin(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Shop>::coinMax); }
int32_t ShopBoxGrowUpConfig::GetCanGetCommCardCount(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Shop>::comm); }
int32_t ShopBoxGrowUpConfig::GetCanGetRareCardCount(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Shop>::rare); }
int32_t ShopBoxGrowUpConfig::GetCanGetEpicCardCount(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Shop>::epic); }
int32_t ShopBoxGrowUpConfig::GetCanGetLegendCardCount(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Shop>::legend); }
int32_t ShopBoxGrowUpConfig::GetAllCanGetCardCount(int64_t boxId) const { return Total(*this, boxId); }
bool ShopBoxGrowUpConfig::CanGetEpicCard(int64_t boxId) const { return Flag(*this, boxId, &BoxColumns<Shop>::extraEpic); }
bool ShopBoxGrowUpConfig::CanGetLegendCard(int64_t boxId) const { return Flag(*this, boxId, &BoxColumns<Shop>::extraLegend); }

int32_t BattleBoxGrowUpConfig::GetMinCoin(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Battle>::coinMin); }
int32_t BattleBoxGrowUpConfig::GetMaxCoin(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Battle>::coinMax); }
int32_t BattleBoxGrowUpConfig::GetMinDiamond(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Battle>::diamondMin); }
int32_t BattleBoxGrowUpConfig::GetMaxDiamond(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Battle>::diamondMax); }
int32_t BattleBoxGrowUpConfig::GetMinIceCream(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Battle>::creamMin); }
int32_t BattleBoxGrowUpConfig::GetMaxIceCream(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Battle>::creamMax); }
int32_t BattleBoxGrowUpConfig::GetCanGetCommCardCount(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Battle>::comm); }
int32_t BattleBoxGrowUpConfig::GetCanGetRareCardCount(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Battle>::rare); }
int32_t BattleBoxGrowUpConfig::GetCanGetEpicCardCount(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Battle>::epic); }
int32_t BattleBoxGrowUpConfig::GetCanGetLegendCardCount(int64_t boxId) const { return Read(*this, boxId, &BoxColumns<Battle>::legend); }
int32_t BattleBoxGrowUpConfig::GetAllCanGetCardCount(int64_t boxId) const { return Total(*this, boxId); }
bool BattleBoxGrowUpConfig::CanGetEpicCard(int64_t boxId) const { return Flag(*this, boxId, &BoxColumns<Battle>::extraEpic); }
bool BattleBoxGrowUpConfig::CanGetLegendCard(int64_t boxId) const { return Flag(*this, boxId, &BoxColumns<Battle>::extraLegend); }
// clang-format on

}  // namespace ET
