/*
 * Gives each of the sixteen shop tables one compiled home and lists them for the type registry.
 * Every table gets the same group of three lines: its row template and its table template are
 * instantiated, then the storage of its static Instance is defined. The category constructor is
 * what fills Instance, so code that reads a table through it must run after that category has been
 * constructed. A new table needs its two classes in the header, a group here and an Add line in
 * RegisterShopTables.
 */
#include "tables/catalog/Shop.h"

#include "tables/framework/ConfigCodec.h"

namespace ET {

// An explicit instantiation makes the compiler emit the template's members for this row type in
// this source file. The program may hold one such definition per type, so these lines cannot move
// to the header, where each including source would repeat them.
template class ConfigRow<ShopBoxGrowUpConfig>;
template class ConfigCategory<ShopBoxGrowUpConfigCategory, ShopBoxGrowUpConfig>;
// The class body only declares Instance. The constructor assigns to it, so without this definition
// the program would not link.
Ref<ShopBoxGrowUpConfigCategory> ShopBoxGrowUpConfigCategory::Instance;

template class ConfigRow<BattleBoxGrowUpConfig>;
template class ConfigCategory<BattleBoxGrowUpConfigCategory, BattleBoxGrowUpConfig>;
Ref<BattleBoxGrowUpConfigCategory> BattleBoxGrowUpConfigCategory::Instance;

template class ConfigRow<BoxConfigConfig>;
template class ConfigCategory<BoxConfigConfigCategory, BoxConfigConfig>;
Ref<BoxConfigConfigCategory> BoxConfigConfigCategory::Instance;

template class ConfigRow<CashPaidGoodsConfig>;
template class ConfigCategory<CashPaidGoodsConfigCategory, CashPaidGoodsConfig>;
Ref<CashPaidGoodsConfigCategory> CashPaidGoodsConfigCategory::Instance;

template class ConfigRow<DailyGoodsConfig>;
template class ConfigCategory<DailyGoodsConfigCategory, DailyGoodsConfig>;
Ref<DailyGoodsConfigCategory> DailyGoodsConfigCategory::Instance;

template class ConfigRow<SaleCoinsConfig>;
template class ConfigCategory<SaleCoinsConfigCategory, SaleCoinsConfig>;
Ref<SaleCoinsConfigCategory> SaleCoinsConfigCategory::Instance;

template class ConfigRow<ShopEmoConfig>;
template class ConfigCategory<ShopEmoConfigCategory, ShopEmoConfig>;
Ref<ShopEmoConfigCategory> ShopEmoConfigCategory::Instance;

template class ConfigRow<PropExchangeConfig>;
template class ConfigCategory<PropExchangeConfigCategory, PropExchangeConfig>;
Ref<PropExchangeConfigCategory> PropExchangeConfigCategory::Instance;

template class ConfigRow<PropConfig>;
template class ConfigCategory<PropConfigCategory, PropConfig>;
Ref<PropConfigCategory> PropConfigCategory::Instance;

// PropCConfig and PropConfig are unrelated types with separate tables, although both use the item
// id as key. One letter tells the two groups apart.
template class ConfigRow<PropCConfig>;
template class ConfigCategory<PropCConfigCategory, PropCConfig>;
Ref<PropCConfigCategory> PropCConfigCategory::Instance;

template class ConfigRow<LuckCardConfig>;
template class ConfigCategory<LuckCardConfigCategory, LuckCardConfig>;
Ref<LuckCardConfigCategory> LuckCardConfigCategory::Instance;

template class ConfigRow<OptAccumulateChargeGiftConfig>;
template class ConfigCategory<OptAccumulateChargeGiftConfigCategory, OptAccumulateChargeGiftConfig>;
Ref<OptAccumulateChargeGiftConfigCategory> OptAccumulateChargeGiftConfigCategory::Instance;

template class ConfigRow<OptActivitySignInConfig>;
template class ConfigCategory<OptActivitySignInConfigCategory, OptActivitySignInConfig>;
Ref<OptActivitySignInConfigCategory> OptActivitySignInConfigCategory::Instance;

template class ConfigRow<OptFirstChargeGiftConfig>;
template class ConfigCategory<OptFirstChargeGiftConfigCategory, OptFirstChargeGiftConfig>;
Ref<OptFirstChargeGiftConfigCategory> OptFirstChargeGiftConfigCategory::Instance;

template class ConfigRow<OptLimitedTimeGiftConfig>;
template class ConfigCategory<OptLimitedTimeGiftConfigCategory, OptLimitedTimeGiftConfig>;
Ref<OptLimitedTimeGiftConfigCategory> OptLimitedTimeGiftConfigCategory::Instance;

template class ConfigRow<OptSpecialGiftConfig>;
template class ConfigCategory<OptSpecialGiftConfigCategory, OptSpecialGiftConfig>;
Ref<OptSpecialGiftConfigCategory> OptSpecialGiftConfigCategory::Instance;

// Only category types are passed, because each one already names its row type in its base class. A
// table left out here still compiles and links, but is not added to the builder. The calls keep
// the order of the groups above.
void RegisterShopTables(ModuleBuilder& types) {
    types.Add<ShopBoxGrowUpConfigCategory>();
    types.Add<BattleBoxGrowUpConfigCategory>();
    types.Add<BoxConfigConfigCategory>();
    types.Add<CashPaidGoodsConfigCategory>();
    types.Add<DailyGoodsConfigCategory>();
    types.Add<SaleCoinsConfigCategory>();
    types.Add<ShopEmoConfigCategory>();
    types.Add<PropExchangeConfigCategory>();
    types.Add<PropConfigCategory>();
    types.Add<PropCConfigCategory>();
    types.Add<LuckCardConfigCategory>();
    types.Add<OptAccumulateChargeGiftConfigCategory>();
    types.Add<OptActivitySignInConfigCategory>();
    types.Add<OptFirstChargeGiftConfigCategory>();
    types.Add<OptLimitedTimeGiftConfigCategory>();
    types.Add<OptSpecialGiftConfigCategory>();
}

}  // namespace ET
