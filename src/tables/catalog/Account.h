#pragma once
// Account, arena and season tables: account levels and skills, arena levels and rewards, seasons and season
// rewards, the season battle order, card donations and friend-invite rewards.
//
// Each row class lists its columns once, in its column table (tag, name, member); its table class
// is keyed by Id. Columns without a rule are carried as data for the game code.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/core/Module.h"
#include "tables/framework/ConfigCategory.h"
#include "tables/framework/ConfigRow.h"
#include "tables/parsing/ConfigRecords.h"

namespace ET {

// One account level. Key: the account level.
class AccountExpConfig final : public ConfigRow<AccountExpConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t ExpUperLimit = 0;
    std::optional<std::string> PlayerUpGet;
    std::optional<std::string> UnlockDes1;
    std::optional<std::string> UnlockDes2;
    std::optional<std::string> UnlockDes3;
    int32_t UnlockStrId1 = 0;
    int32_t UnlockStrId2 = 0;
    int32_t UnlockStrId3 = 0;

    // Filled by the table's build hook; not columns, never serialised.
    std::vector<Prop> rewardList;  // from PlayerUpGet

    static const ColumnTable<AccountExpConfig>& Columns() {
        static const ColumnTable<AccountExpConfig> columns{
            ET_COLUMN(1, Id),           ET_COLUMN(2, ExpUperLimit), ET_COLUMN(3, PlayerUpGet),
            ET_COLUMN(4, UnlockDes1),   ET_COLUMN(5, UnlockDes2),   ET_COLUMN(6, UnlockDes3),
            ET_COLUMN(7, UnlockStrId1), ET_COLUMN(8, UnlockStrId2), ET_COLUMN(9, UnlockStrId3),
        };
        return columns;
    }
};

class AccountExpConfigCategory final : public ConfigCategory<AccountExpConfigCategory, AccountExpConfig> {
public:
    static Ref<AccountExpConfigCategory> Instance;
    AccountExpConfigCategory() { Instance = this; }

    void AfterEndInit() override;
};

// An account skill with up to three value entries. Key: the account skill id.
class AccountSkillConfig final : public ConfigRow<AccountSkillConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t DescId = 0;
    int32_t Stage = 0;
    int32_t MaxLevel = 0;
    std::optional<std::string> Type;
    int32_t EmtryId1 = 0;
    double Entry1 = 0;
    std::optional<std::string> Unit1;
    std::optional<std::string> EntryZh2;
    std::optional<std::string> EntryEng2;
    int32_t EmtryId2 = 0;
    double Entry2 = 0;
    std::optional<std::string> Unit2;
    std::optional<std::string> EntryZh3;
    std::optional<std::string> EntryEng3;
    int32_t EmtryId3 = 0;
    double Entry3 = 0;
    std::optional<std::string> Unit3;

    static const ColumnTable<AccountSkillConfig>& Columns() {
        static const ColumnTable<AccountSkillConfig> columns{
            ET_COLUMN(1, Id),         ET_COLUMN(3, DescId),    ET_COLUMN(4, Stage),
            ET_COLUMN(5, MaxLevel),   ET_COLUMN(6, Type),      ET_COLUMN(9, EmtryId1),
            ET_COLUMN(10, Entry1),    ET_COLUMN(11, Unit1),    ET_COLUMN(12, EntryZh2),
            ET_COLUMN(13, EntryEng2), ET_COLUMN(14, EmtryId2), ET_COLUMN(15, Entry2),
            ET_COLUMN(16, Unit2),     ET_COLUMN(17, EntryZh3), ET_COLUMN(18, EntryEng3),
            ET_COLUMN(19, EmtryId3),  ET_COLUMN(20, Entry3),   ET_COLUMN(21, Unit3),
        };
        return columns;
    }
};

class AccountSkillConfigCategory final
    : public ConfigCategory<AccountSkillConfigCategory, AccountSkillConfig> {
public:
    static Ref<AccountSkillConfigCategory> Instance;
    AccountSkillConfigCategory() { Instance = this; }
};

// Presentation data of an account skill. Key: the account skill id.
class AccountSkillCConfig final : public ConfigRow<AccountSkillCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t Type = 0;
    int32_t AdditionType = 0;
    double Value = 0;
    std::optional<std::string> Icon;

    static const ColumnTable<AccountSkillCConfig>& Columns() {
        static const ColumnTable<AccountSkillCConfig> columns{
            ET_COLUMN(1, Id),    ET_COLUMN(3, Type), ET_COLUMN(4, AdditionType),
            ET_COLUMN(5, Value), ET_COLUMN(6, Icon),
        };
        return columns;
    }
};

class AccountSkillCConfigCategory final
    : public ConfigCategory<AccountSkillCConfigCategory, AccountSkillCConfig> {
public:
    static Ref<AccountSkillCConfigCategory> Instance;
    AccountSkillCConfigCategory() { Instance = this; }
};

// A cost of account skills. Key: the row id.
class AccountSkillCostConfig final : public ConfigRow<AccountSkillCostConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t Cost = 0;

    static const ColumnTable<AccountSkillCostConfig>& Columns() {
        static const ColumnTable<AccountSkillCostConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, Cost),
        };
        return columns;
    }
};

class AccountSkillCostConfigCategory final
    : public ConfigCategory<AccountSkillCostConfigCategory, AccountSkillCostConfig> {
public:
    static Ref<AccountSkillCostConfigCategory> Instance;
    AccountSkillCostConfigCategory() { Instance = this; }
};

// An account skill type. Key: the type id.
class AccountSkillTypeConfig final : public ConfigRow<AccountSkillTypeConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t DescId = 0;
    std::optional<std::string> Unit;
    std::optional<std::string> Icon;

    static const ColumnTable<AccountSkillTypeConfig>& Columns() {
        static const ColumnTable<AccountSkillTypeConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(3, DescId),
            ET_COLUMN(4, Unit),
            ET_COLUMN(5, Icon),
        };
        return columns;
    }
};

class AccountSkillTypeConfigCategory final
    : public ConfigCategory<AccountSkillTypeConfigCategory, AccountSkillTypeConfig> {
public:
    static Ref<AccountSkillTypeConfigCategory> Instance;
    AccountSkillTypeConfigCategory() { Instance = this; }
};

// One arena level. Key: the arena level.
class ArenaConfig final : public ConfigRow<ArenaConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t MinScore = 0;
    int32_t MaxScore = 0;
    std::optional<std::string> Icon;
    int32_t RewardCoins = 0;
    int32_t RewardNum = 0;
    int32_t RewardScore = 0;
    int32_t LoseScore = 0;
    int32_t DynamicValue = 0;
    std::vector<int32_t> ReleaseUnits;
    int32_t ArenaLevelStrId = 0;
    int32_t ArenaDanGradingId = 0;
    int32_t BoxBlessingDur = 0;
    std::optional<std::string> UnLockOne;
    std::optional<std::string> UnLockTwo;

    static const ColumnTable<ArenaConfig>& Columns() {
        static const ColumnTable<ArenaConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(3, MinScore),
            ET_COLUMN(4, MaxScore),
            ET_COLUMN(6, Icon),
            ET_COLUMN(7, RewardCoins),
            ET_COLUMN(8, RewardNum),
            ET_COLUMN(9, RewardScore),
            ET_COLUMN(10, LoseScore),
            ET_COLUMN(11, DynamicValue),
            ET_COLUMN(12, ReleaseUnits),
            ET_COLUMN(13, ArenaLevelStrId),
            ET_COLUMN(14, ArenaDanGradingId),
            ET_COLUMN(15, BoxBlessingDur),
            ET_COLUMN(16, UnLockOne),
            ET_COLUMN(17, UnLockTwo),
        };
        return columns;
    }
};

class ArenaConfigCategory final : public ConfigCategory<ArenaConfigCategory, ArenaConfig> {
public:
    static Ref<ArenaConfigCategory> Instance;
    ArenaConfigCategory() { Instance = this; }
};

// Presentation data of an arena level. Key: the arena level.
class ArenaCConfig final : public ConfigRow<ArenaCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Icon;

    static const ColumnTable<ArenaCConfig>& Columns() {
        static const ColumnTable<ArenaCConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(3, Icon),
        };
        return columns;
    }
};

class ArenaCConfigCategory final : public ConfigCategory<ArenaCConfigCategory, ArenaCConfig> {
public:
    static Ref<ArenaCConfigCategory> Instance;
    ArenaCConfigCategory() { Instance = this; }
};

// An arena reward. Key: the reward id.
class ArenaRewardConfig final : public ConfigRow<ArenaRewardConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t Score = 0;
    int32_t Season = 0;
    std::optional<std::string> Reward;
    int32_t ReceiveType = 0;

    // Filled by the table's build hook; not columns, never serialised.
    std::vector<Prop> rewardList;  // from Reward

    static const ColumnTable<ArenaRewardConfig>& Columns() {
        static const ColumnTable<ArenaRewardConfig> columns{
            ET_COLUMN(1, Id),     ET_COLUMN(2, Score),       ET_COLUMN(3, Season),
            ET_COLUMN(4, Reward), ET_COLUMN(5, ReceiveType),
        };
        return columns;
    }
};

class ArenaRewardConfigCategory final : public ConfigCategory<ArenaRewardConfigCategory, ArenaRewardConfig> {
public:
    static Ref<ArenaRewardConfigCategory> Instance;
    ArenaRewardConfigCategory() { Instance = this; }

    void AfterEndInit() override;
};

// A season. Key: the season id.
class SeasonConfig final : public ConfigRow<SeasonConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> StartTime;
    std::optional<std::string> EndTime;
    int32_t NameStrId = 0;

    static const ColumnTable<SeasonConfig>& Columns() {
        static const ColumnTable<SeasonConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(3, StartTime),
            ET_COLUMN(4, EndTime),
            ET_COLUMN(5, NameStrId),
        };
        return columns;
    }
};

class SeasonConfigCategory final : public ConfigCategory<SeasonConfigCategory, SeasonConfig> {
public:
    static Ref<SeasonConfigCategory> Instance;
    SeasonConfigCategory() { Instance = this; }
};

// A personal season reward level. Key: the reward id.
class PersonalSeasonRewardConfig final : public ConfigRow<PersonalSeasonRewardConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t RewardLevel = 0;
    std::optional<std::string> Range;
    std::optional<std::string> Rewards;
    int32_t SeasonID = 0;
    std::optional<std::string> CrownIcon;
    std::optional<std::string> TreasureChestIcon;
    int32_t ChestID = 0;

    // Filled by the table's build hook; not columns, never serialised.
    LimitRange limitRange;      // from Range
    std::vector<Prop> rewards;  // from Rewards

    static const ColumnTable<PersonalSeasonRewardConfig>& Columns() {
        static const ColumnTable<PersonalSeasonRewardConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, RewardLevel),
            ET_COLUMN(3, Range),
            ET_COLUMN(4, Rewards),
            ET_COLUMN(5, SeasonID),
            ET_COLUMN(6, CrownIcon),
            ET_COLUMN(7, TreasureChestIcon),
            ET_COLUMN(8, ChestID),
        };
        return columns;
    }
};

class PersonalSeasonRewardConfigCategory final
    : public ConfigCategory<PersonalSeasonRewardConfigCategory, PersonalSeasonRewardConfig> {
public:
    static Ref<PersonalSeasonRewardConfigCategory> Instance;
    PersonalSeasonRewardConfigCategory() { Instance = this; }

    void AfterEndInit() override;
};

// A league season reward level. Key: the reward id.
class LeagueSeasonRewardConfig final : public ConfigRow<LeagueSeasonRewardConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t RewardLevel = 0;
    std::optional<std::string> Range;
    std::optional<std::string> Rewards;
    int32_t SeasonID = 0;
    std::optional<std::string> CrownIcon;
    std::optional<std::string> TreasureChestIcon;
    int32_t ChestID = 0;

    // Filled by the table's build hook; not columns, never serialised.
    LimitRange limitRange;      // from Range
    std::vector<Prop> rewards;  // from Rewards

    static const ColumnTable<LeagueSeasonRewardConfig>& Columns() {
        static const ColumnTable<LeagueSeasonRewardConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, RewardLevel),
            ET_COLUMN(3, Range),
            ET_COLUMN(4, Rewards),
            ET_COLUMN(5, SeasonID),
            ET_COLUMN(6, CrownIcon),
            ET_COLUMN(7, TreasureChestIcon),
            ET_COLUMN(8, ChestID),
        };
        return columns;
    }
};

class LeagueSeasonRewardConfigCategory final
    : public ConfigCategory<LeagueSeasonRewardConfigCategory, LeagueSeasonRewardConfig> {
public:
    static Ref<LeagueSeasonRewardConfigCategory> Instance;
    LeagueSeasonRewardConfigCategory() { Instance = this; }

    void AfterEndInit() override;
};

// One level of the season battle order. Key: the row id.
class BattleOrderRewardConfig final : public ConfigRow<BattleOrderRewardConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t season = 0;
    int32_t level = 0;
    std::optional<std::string> premiumRewards;
    std::optional<std::string> normalRewards;
    int32_t showReward = 0;

    static const ColumnTable<BattleOrderRewardConfig>& Columns() {
        static const ColumnTable<BattleOrderRewardConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, season),
            ET_COLUMN(3, level),
            ET_COLUMN(4, premiumRewards),
            ET_COLUMN(5, normalRewards),
            ET_COLUMN(6, showReward),
        };
        return columns;
    }
};

class BattleOrderRewardConfigCategory final
    : public ConfigCategory<BattleOrderRewardConfigCategory, BattleOrderRewardConfig> {
public:
    static Ref<BattleOrderRewardConfigCategory> Instance;
    BattleOrderRewardConfigCategory() { Instance = this; }
};

// Summary of the battle order rewards. Key: the row id.
class BattleOrderRewardSummaryConfig final : public ConfigRow<BattleOrderRewardSummaryConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t Coins = 0;
    int32_t Comm = 0;
    int32_t Rare = 0;
    int32_t Epic = 0;
    int32_t Legend = 0;
    int32_t Keys = 0;
    int32_t Box = 0;
    int32_t RareCurrency = 0;
    int32_t AccountExp = 0;

    static const ColumnTable<BattleOrderRewardSummaryConfig>& Columns() {
        static const ColumnTable<BattleOrderRewardSummaryConfig> columns{
            ET_COLUMN(1, Id),           ET_COLUMN(2, Coins),       ET_COLUMN(3, Comm), ET_COLUMN(4, Rare),
            ET_COLUMN(5, Epic),         ET_COLUMN(6, Legend),      ET_COLUMN(7, Keys), ET_COLUMN(8, Box),
            ET_COLUMN(9, RareCurrency), ET_COLUMN(10, AccountExp),
        };
        return columns;
    }
};

class BattleOrderRewardSummaryConfigCategory final
    : public ConfigCategory<BattleOrderRewardSummaryConfigCategory, BattleOrderRewardSummaryConfig> {
public:
    static Ref<BattleOrderRewardSummaryConfigCategory> Instance;
    BattleOrderRewardSummaryConfigCategory() { Instance = this; }
};

// Card donation limits of one donation level. Key: the donation level; keys 10 to 23 are added as aliases of
// row 9.
class DonationGrowUpConfig final : public ConfigRow<DonationGrowUpConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t ScoreMin = 0;
    int32_t ScoreMax = 0;
    int32_t BegNormal = 0;
    int32_t BegRare = 0;
    int32_t BegEpic = 0;
    int32_t DonateNormal = 0;
    int32_t DonateRare = 0;
    int32_t DonateEpic = 0;
    int32_t MaxDonateCount = 0;

    static const ColumnTable<DonationGrowUpConfig>& Columns() {
        static const ColumnTable<DonationGrowUpConfig> columns{
            ET_COLUMN(1, Id),           ET_COLUMN(2, ScoreMin),
            ET_COLUMN(3, ScoreMax),     ET_COLUMN(4, BegNormal),
            ET_COLUMN(5, BegRare),      ET_COLUMN(6, BegEpic),
            ET_COLUMN(7, DonateNormal), ET_COLUMN(8, DonateRare),
            ET_COLUMN(9, DonateEpic),   ET_COLUMN(10, MaxDonateCount),
        };
        return columns;
    }
};

class DonationGrowUpConfigCategory final
    : public ConfigCategory<DonationGrowUpConfigCategory, DonationGrowUpConfig> {
public:
    static Ref<DonationGrowUpConfigCategory> Instance;
    DonationGrowUpConfigCategory() { Instance = this; }

    void AfterEndInit() override;
};

// The reward for donating a card of one rarity. Key: the row id.
class DonationRewardConfig final : public ConfigRow<DonationRewardConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t Rarity = 0;
    int32_t ExpReward = 0;
    int32_t CoinReward = 0;
    int32_t Count = 0;

    static const ColumnTable<DonationRewardConfig>& Columns() {
        static const ColumnTable<DonationRewardConfig> columns{
            ET_COLUMN(1, Id),         ET_COLUMN(2, Rarity), ET_COLUMN(3, ExpReward),
            ET_COLUMN(4, CoinReward), ET_COLUMN(5, Count),
        };
        return columns;
    }
};

class DonationRewardConfigCategory final
    : public ConfigCategory<DonationRewardConfigCategory, DonationRewardConfig> {
public:
    static Ref<DonationRewardConfigCategory> Instance;
    DonationRewardConfigCategory() { Instance = this; }
};

// One friend-invite reward level. Key: the level.
class FriendInvitedRewardsConfig final : public ConfigRow<FriendInvitedRewardsConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t ConditionType = 0;
    int32_t ReachNum = 0;
    std::optional<std::string> Reward;
    int32_t SendType = 0;
    int32_t InviteMailId = 0;

    // Filled by the table's build hook; not columns, never serialised.
    std::vector<Prop> rewards;  // from Reward

    static const ColumnTable<FriendInvitedRewardsConfig>& Columns() {
        static const ColumnTable<FriendInvitedRewardsConfig> columns{
            ET_COLUMN(1, Id),     ET_COLUMN(2, ConditionType), ET_COLUMN(3, ReachNum),
            ET_COLUMN(4, Reward), ET_COLUMN(5, SendType),      ET_COLUMN(6, InviteMailId),
        };
        return columns;
    }
};

class FriendInvitedRewardsConfigCategory final
    : public ConfigCategory<FriendInvitedRewardsConfigCategory, FriendInvitedRewardsConfig> {
public:
    static Ref<FriendInvitedRewardsConfigCategory> Instance;
    FriendInvitedRewardsConfigCategory() { Instance = this; }

    void AfterEndInit() override;
};

// Lists the table classes of this domain for the type registry, in catalog order.
void RegisterAccountTables(ModuleBuilder& types);

}  // namespace ET
