/*
 * Answers questions about items, gifts and reward boxes from loaded table rows. The box part rests
 * on two static lists that pair a box id with pointers to the row members holding its figures.
 * Each box getter hands its row to a shared reader, which selects the list by the row's type,
 * finds the id in it and reads the chosen member. An unlisted box or a null member pointer ends
 * there as 0 or false, so the getters need no checks of their own.
 */
#include "tables/lookups/ItemLookups.h"

#include <span>

#include "tables/catalog/Shop.h"
#include "tables/catalog/ValueSets.h"
#include "tables/lookups/TableAccess.h"

namespace ET {

using TableAccess::InstanceOf;
using TableAccess::Text;

Rarity GetRarity(const PropConfig& config) {
    return static_cast<Rarity>(config.Rarity);
}

std::string GetAvatarIcon(int propId) {
    // The item row is read first because its AttachedAvatarID is the key into the second table, so
    // an unknown item fails before any avatar row is looked up.
    const auto prop = InstanceOf<PropConfigCategory>().Get(propId);
    return Text(InstanceOf<PropCConfigCategory>().Get(prop->AttachedAvatarID)->Icon);
}

int32_t GetLimit(const OptSpecialGiftConfig& config, int id) {
    // An unparsed list is an error, while a parsed but empty one goes on to the loop and yields 0.
    if (!config.giftKeyList) {
        throw InvalidOperationException("OptSpecialGiftConfig " + std::to_string(config.Id) +
                                        ": the gift key list has not been parsed (the table was not built)");
    }
    int32_t limit = 0;
    for (const auto& entry : *config.giftKeyList) {
        // There is no break, so with entries (5, 2) and (5, 7) the limit for id 5 is 7.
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
    // The lists fill these members by position and many neighbours share a type, so a swapped
    // order still compiles but reads the wrong column.
    int64_t boxId;
    Count coinMin, coinMax, diamondMin, diamondMax, creamMin, creamMax;
    Count comm, rare, epic, legend;
    Flag extraEpic, extraLegend;
    bool totalIsRareOnly;
};

// The id is pasted into the member names: (Shop, 400001) gives &Shop::CoinMin400001 and so on. It
// must be a literal number, and the row class must have all eight columns or the list does not
// compile.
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

// 400013 has no entry, so the getters answer 0 or false for it. The macro fits only boxes with all
// its columns; the last four entries put nulls where a column is absent.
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

// Only the row's type matters here. These overloads must stand before the templates that call
// them, because argument-dependent lookup does not find names in an unnamed namespace.
const BoxColumns<Shop>* Box(const Shop&, int64_t boxId) {
    return FindBox<Shop>(kShopBoxes, boxId);
}
const BoxColumns<Battle>* Box(const Battle&, int64_t boxId) {
    return FindBox<Battle>(kBattleBoxes, boxId);
}

// `column` picks a member of BoxColumns that is itself a pointer to a row member, hence two steps:
// the first gives this box's row member, the second reads it from the row.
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
    // A non-zero number counts as true, fractions such as 0.5 included.
    return row.*(box->*column) != 0;
}

template <class Row>
int32_t Total(const Row& row, int64_t boxId) {
    const auto* box = Box(row, boxId);
    if (box == nullptr) return 0;
    // Adding as unsigned makes an overflow wrap, where signed addition would be undefined:
    // 2147483647 + 1 comes back as -2147483648.
    const auto at = [&](int32_t Row::*column) { return column ? static_cast<uint32_t>(row.*column) : 0u; };
    // 401001 has a null rare column and so totals 0; 401102 leaves its epic count out.
    if (box->totalIsRareOnly) return static_cast<int32_t>(at(box->rare));
    return static_cast<int32_t>(at(box->comm) + at(box->rare) + at(box->epic) + at(box->legend));
}

}  // namespace

// clang-format off
int32_t GetMinCoin(const Shop& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Shop>::coinMin); }
int32_t GetMaxCoin(const Shop& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Shop>::coinMax); }
int32_t GetCanGetCommCardCount(const Shop& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Shop>::comm); }
int32_t GetCanGetRareCardCount(const Shop& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Shop>::rare); }
int32_t GetCanGetEpicCardCount(const Shop& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Shop>::epic); }
int32_t GetCanGetLegendCardCount(const Shop& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Shop>::legend); }
int32_t GetAllCanGetCardCount(const Shop& row, int64_t boxId) { return Total(row, boxId); }
bool CanGetEpicCard(const Shop& row, int64_t boxId) { return Flag(row, boxId, &BoxColumns<Shop>::extraEpic); }
bool CanGetLegendCard(const Shop& row, int64_t boxId) { return Flag(row, boxId, &BoxColumns<Shop>::extraLegend); }

int32_t GetMinCoin(const Battle& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Battle>::coinMin); }
int32_t GetMaxCoin(const Battle& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Battle>::coinMax); }
int32_t GetMinDiamond(const Battle& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Battle>::diamondMin); }
int32_t GetMaxDiamond(const Battle& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Battle>::diamondMax); }
int32_t GetMinIceCream(const Battle& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Battle>::creamMin); }
int32_t GetMaxIceCream(const Battle& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Battle>::creamMax); }
int32_t GetCanGetCommCardCount(const Battle& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Battle>::comm); }
int32_t GetCanGetRareCardCount(const Battle& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Battle>::rare); }
int32_t GetCanGetEpicCardCount(const Battle& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Battle>::epic); }
int32_t GetCanGetLegendCardCount(const Battle& row, int64_t boxId) { return Read(row, boxId, &BoxColumns<Battle>::legend); }
int32_t GetAllCanGetCardCount(const Battle& row, int64_t boxId) { return Total(row, boxId); }
// Reads the ExtraEpic column, not the epic count, so this is false even for 401102, which has an
// epic count but no Extra columns.
bool CanGetEpicCard(const Battle& row, int64_t boxId) { return Flag(row, boxId, &BoxColumns<Battle>::extraEpic); }
bool CanGetLegendCard(const Battle& row, int64_t boxId) { return Flag(row, boxId, &BoxColumns<Battle>::extraLegend); }
// clang-format on

}  // namespace ET
