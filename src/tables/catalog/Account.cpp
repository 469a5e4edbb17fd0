/*
 * Gives the account, arena, season, donation and invite tables their single compiled home and adds
 * them to the type registry. Each table takes three definitions here: its row base, its category
 * base and the storage for its Instance pointer. Constructing a category stores the new object in
 * that Instance, which is how other code reaches the table. Registration is separate and happens
 * only when RegisterAccountTables runs.
 */
#include "tables/catalog/Account.h"

#include "tables/framework/ConfigCodec.h"

namespace ET {

// An explicit instantiation may be defined only once in a program, so these pairs belong in a
// source file and not in the header.
template class ConfigRow<AccountExpConfig>;
template class ConfigCategory<AccountExpConfigCategory, AccountExpConfig>;
// The header only declares this static member. Its constructor assigns it, so constructing a
// second category makes Instance refer to the newer one.
Ref<AccountExpConfigCategory> AccountExpConfigCategory::Instance;

template class ConfigRow<AccountSkillConfig>;
template class ConfigCategory<AccountSkillConfigCategory, AccountSkillConfig>;
Ref<AccountSkillConfigCategory> AccountSkillConfigCategory::Instance;

// Shares its key, the account skill id, with AccountSkillConfig, but is a distinct row type with
// its own Instance, so replacing one table leaves the other untouched.
template class ConfigRow<AccountSkillCConfig>;
template class ConfigCategory<AccountSkillCConfigCategory, AccountSkillCConfig>;
Ref<AccountSkillCConfigCategory> AccountSkillCConfigCategory::Instance;

template class ConfigRow<AccountSkillCostConfig>;
template class ConfigCategory<AccountSkillCostConfigCategory, AccountSkillCostConfig>;
Ref<AccountSkillCostConfigCategory> AccountSkillCostConfigCategory::Instance;

template class ConfigRow<AccountSkillTypeConfig>;
template class ConfigCategory<AccountSkillTypeConfigCategory, AccountSkillTypeConfig>;
Ref<AccountSkillTypeConfigCategory> AccountSkillTypeConfigCategory::Instance;

template class ConfigRow<ArenaConfig>;
template class ConfigCategory<ArenaConfigCategory, ArenaConfig>;
Ref<ArenaConfigCategory> ArenaConfigCategory::Instance;

template class ConfigRow<ArenaCConfig>;
template class ConfigCategory<ArenaCConfigCategory, ArenaCConfig>;
Ref<ArenaCConfigCategory> ArenaCConfigCategory::Instance;

template class ConfigRow<ArenaRewardConfig>;
template class ConfigCategory<ArenaRewardConfigCategory, ArenaRewardConfig>;
Ref<ArenaRewardConfigCategory> ArenaRewardConfigCategory::Instance;

template class ConfigRow<SeasonConfig>;
template class ConfigCategory<SeasonConfigCategory, SeasonConfig>;
Ref<SeasonConfigCategory> SeasonConfigCategory::Instance;

template class ConfigRow<PersonalSeasonRewardConfig>;
template class ConfigCategory<PersonalSeasonRewardConfigCategory, PersonalSeasonRewardConfig>;
Ref<PersonalSeasonRewardConfigCategory> PersonalSeasonRewardConfigCategory::Instance;

// Declares the same columns as the personal season rewards; the separate types keep the two sets
// of rows and their Instance pointers apart.
template class ConfigRow<LeagueSeasonRewardConfig>;
template class ConfigCategory<LeagueSeasonRewardConfigCategory, LeagueSeasonRewardConfig>;
Ref<LeagueSeasonRewardConfigCategory> LeagueSeasonRewardConfigCategory::Instance;

template class ConfigRow<BattleOrderRewardConfig>;
template class ConfigCategory<BattleOrderRewardConfigCategory, BattleOrderRewardConfig>;
Ref<BattleOrderRewardConfigCategory> BattleOrderRewardConfigCategory::Instance;

template class ConfigRow<BattleOrderRewardSummaryConfig>;
template class ConfigCategory<BattleOrderRewardSummaryConfigCategory, BattleOrderRewardSummaryConfig>;
Ref<BattleOrderRewardSummaryConfigCategory> BattleOrderRewardSummaryConfigCategory::Instance;

template class ConfigRow<DonationGrowUpConfig>;
template class ConfigCategory<DonationGrowUpConfigCategory, DonationGrowUpConfig>;
Ref<DonationGrowUpConfigCategory> DonationGrowUpConfigCategory::Instance;

template class ConfigRow<DonationRewardConfig>;
template class ConfigCategory<DonationRewardConfigCategory, DonationRewardConfig>;
Ref<DonationRewardConfigCategory> DonationRewardConfigCategory::Instance;

template class ConfigRow<FriendInvitedRewardsConfig>;
template class ConfigCategory<FriendInvitedRewardsConfigCategory, FriendInvitedRewardsConfig>;
Ref<FriendInvitedRewardsConfigCategory> FriendInvitedRewardsConfigCategory::Instance;

// Adds category classes only; each one names its row class as a template argument. A new table
// needs a line here as well as its definitions above: without the Instance definition the
// constructor fails to link, but a forgotten Add still builds and merely leaves the table out of
// the registry.
void RegisterAccountTables(ModuleBuilder& types) {
    types.Add<AccountExpConfigCategory>();
    types.Add<AccountSkillConfigCategory>();
    types.Add<AccountSkillCConfigCategory>();
    types.Add<AccountSkillCostConfigCategory>();
    types.Add<AccountSkillTypeConfigCategory>();
    types.Add<ArenaConfigCategory>();
    types.Add<ArenaCConfigCategory>();
    types.Add<ArenaRewardConfigCategory>();
    types.Add<SeasonConfigCategory>();
    types.Add<PersonalSeasonRewardConfigCategory>();
    types.Add<LeagueSeasonRewardConfigCategory>();
    types.Add<BattleOrderRewardConfigCategory>();
    types.Add<BattleOrderRewardSummaryConfigCategory>();
    types.Add<DonationGrowUpConfigCategory>();
    types.Add<DonationRewardConfigCategory>();
    // New tables of this domain go in at their catalog position, since the order of these calls is
    // the order the builder receives them.
    types.Add<FriendInvitedRewardsConfigCategory>();
}

}  // namespace ET
