// Build hooks of the shop, box and gift tables: goods, daily offers, lucky cards and special gift
// limits parsed from their text columns, and the prop rarity default.

#include "runtime/core/Log.h"
#include "tables/catalog/Shop.h"
#include "tables/catalog/ValueSets.h"
#include "tables/parsing/ConfigText.h"

namespace ET {

using ConfigText::Apostrophe;
using ConfigText::Site;

void CashPaidGoodsConfigCategory::AfterEndInit() {
    for (const auto& [id, row] : dict)
        row->productList = ConfigText::ParseColumn<std::vector<Prop>>(
            Site{Schema().TableName(), id, "product"}, row->product);
}

// The column holds a one-element array; with its brackets removed it is the one object.
void DailyGoodsConfigCategory::AfterEndInit() {
    for (const auto& [id, row] : dict) {
        const Site site{Schema().TableName(), id, "product"};
        ConfigText::NormaliseInPlace(site, row->product, Apostrophe);
        ConfigText::RemoveInPlace(site, row->product, '[');
        ConfigText::RemoveInPlace(site, row->product, ']');
        row->Product = ConfigText::Parse<DailyGoodProp>(site, *row->product);
    }
}

void LuckCardConfigCategory::AfterEndInit() {
    const std::string& table = Schema().TableName();
    for (const auto& [id, row] : dict) {
        const Site sites[4] = {
            {table, id, "cards1"}, {table, id, "cards2"}, {table, id, "cards3"}, {table, id, "cards4"}};
        std::optional<std::string>* texts[4] = {&row->cards1, &row->cards2, &row->cards3, &row->cards4};
        Prop* cards[4] = {&row->Cards1, &row->Cards2, &row->Cards3, &row->Cards4};
        for (int i = 0; i < 4; ++i)
            ConfigText::NormaliseInPlace(sites[i], *texts[i], Apostrophe);
        for (int i = 0; i < 4; ++i)
            *cards[i] = ConfigText::Parse<Prop>(sites[i], **texts[i]);
    }
}

void OptSpecialGiftConfigCategory::AfterEndInit() {
    for (const auto& [id, row] : dict) {
        const Site site{Schema().TableName(), id, "RewardKeyList"};
        ConfigText::NormaliseInPlace(site, row->RewardKeyList, Apostrophe);
        Log::Info(*row->RewardKeyList);
        row->giftKeyList = ConfigText::Parse<std::vector<OptSpecialGiftKeyList>>(site, *row->RewardKeyList);
    }
}

void PropConfigCategory::AfterEndInit() {
    for (const auto& [id, row] : dict)
        if (row->Rarity == 0) row->Rarity = int32_t(ET::Rarity::普通);
}

}  // namespace ET
