// Build hooks of the account, arena and season tables: reward lists and ranges parsed from their
// text columns, and the donation table's alias keys.

#include "runtime/core/Log.h"
#include "tables/catalog/Account.h"
#include "tables/parsing/ConfigText.h"

namespace ET {

using ConfigText::Apostrophe;
using ConfigText::RightQuote;
using ConfigText::Site;

void AccountExpConfigCategory::AfterEndInit() {
    for (const auto& [id, row] : dict)
        row->rewardList = ConfigText::ParseColumn<std::vector<Prop>>(
            Site{Schema().TableName(), id, "PlayerUpGet"}, row->PlayerUpGet);
}

void ArenaRewardConfigCategory::AfterEndInit() {
    for (const auto& [id, row] : dict)
        row->rewardList = ConfigText::ParseColumn<std::vector<Prop>>(Site{Schema().TableName(), id, "Reward"},
                                                                     row->Reward, Apostrophe);
}

void FriendInvitedRewardsConfigCategory::AfterEndInit() {
    for (const auto& [id, row] : dict) {
        const Site site{Schema().TableName(), id, "Reward"};
        ConfigText::NormaliseInPlace(site, row->Reward, Apostrophe);
        row->rewards = ConfigText::Parse<std::vector<Prop>>(site, *row->Reward);
    }
}

namespace {

// The season reward tables share their steps: the range with the right single quotation mark (not
// stored back), then the reward list with apostrophes, stored back.
template <class Row>
void ParseSeasonReward(const std::string& table, int32_t id, Row& row) {
    row.limitRange = ConfigText::ParseColumn<LimitRange>(Site{table, id, "Range"}, row.Range, RightQuote);
    const Site rewards{table, id, "Rewards"};
    ConfigText::NormaliseInPlace(rewards, row.Rewards, Apostrophe);
    row.rewards = ConfigText::Parse<std::vector<Prop>>(rewards, *row.Rewards);
}

}  // namespace

void LeagueSeasonRewardConfigCategory::AfterEndInit() {
    for (const auto& [id, row] : dict)
        ParseSeasonReward(Schema().TableName(), id, *row);
}

void PersonalSeasonRewardConfigCategory::AfterEndInit() {
    for (const auto& [id, row] : dict)
        ParseSeasonReward(Schema().TableName(), id, *row);
}

// Levels 10 to 23 share the figures of level 9: fourteen alias keys after the file's rows. The row
// list is unchanged, so walking the rows still sees each level once.
void DonationGrowUpConfigCategory::AfterEndInit() {
    Ref<DonationGrowUpConfig> nine = Get(9);
    for (int32_t key = 10; key <= 23; ++key)
        AddKey(key, nine);
}

}  // namespace ET
