#pragma once
// Monster, wave and battle tables: monsters with their skills and presentation rows, waves, buffs, blessings,
// AI nodes and the entrust rules with their named kinds.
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

namespace ET {

// Base data of a monster. Key: the monster id.
class MostroConfig final : public ConfigRow<MostroConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t Rarity = 0;
    int32_t IsActive = 0;
    int32_t Type = 0;
    int32_t BaseAttack = 0;
    int32_t ProduceCoin = 0;
    double HpFactor = 0;
    int32_t TravelTime = 0;
    int32_t Hp = 0;
    double Speed = 0;
    double Volume = 0;
    double AttackTime = 0;
    int32_t Skill1 = 0;
    int32_t Skill2 = 0;
    int32_t Skill3 = 0;
    int32_t NameStrId = 0;
    int32_t DescStrId = 0;

    static const ColumnTable<MostroConfig>& Columns() {
        static const ColumnTable<MostroConfig> columns{
            ET_COLUMN(1, Id),         ET_COLUMN(5, Rarity),      ET_COLUMN(6, IsActive),
            ET_COLUMN(7, Type),       ET_COLUMN(9, BaseAttack),  ET_COLUMN(10, ProduceCoin),
            ET_COLUMN(11, HpFactor),  ET_COLUMN(12, TravelTime), ET_COLUMN(13, Hp),
            ET_COLUMN(14, Speed),     ET_COLUMN(15, Volume),     ET_COLUMN(16, AttackTime),
            ET_COLUMN(17, Skill1),    ET_COLUMN(18, Skill2),     ET_COLUMN(19, Skill3),
            ET_COLUMN(20, NameStrId), ET_COLUMN(21, DescStrId),
        };
        return columns;
    }
};

class MostroConfigCategory final : public ConfigCategory<MostroConfigCategory, MostroConfig> {
public:
    static Ref<MostroConfigCategory> Instance;
    MostroConfigCategory() { Instance = this; }
};

// Presentation data of a monster. Key: the monster id.
class MostroCConfig final : public ConfigRow<MostroCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Icon;
    std::optional<std::string> Template;
    int32_t DeadTime = 0;
    std::optional<std::string> BigIcon;
    int32_t Lock = 0;
    double HpViewScale = 0;
    std::optional<std::string> Skeleton;
    std::optional<std::string> AnimName;
    std::optional<std::string> SpawnSound;
    std::optional<std::string> DeadSound;
    std::optional<std::string> AttackSound;
    std::vector<int32_t> AttackMobId;
    std::optional<std::string> BattleSceneName;

    static const ColumnTable<MostroCConfig>& Columns() {
        static const ColumnTable<MostroCConfig> columns{
            ET_COLUMN(1, Id),           ET_COLUMN(2, Icon),
            ET_COLUMN(3, Template),     ET_COLUMN(4, DeadTime),
            ET_COLUMN(5, BigIcon),      ET_COLUMN(6, Lock),
            ET_COLUMN(7, HpViewScale),  ET_COLUMN(8, Skeleton),
            ET_COLUMN(9, AnimName),     ET_COLUMN(10, SpawnSound),
            ET_COLUMN(11, DeadSound),   ET_COLUMN(12, AttackSound),
            ET_COLUMN(13, AttackMobId), ET_COLUMN(14, BattleSceneName),
        };
        return columns;
    }
};

class MostroCConfigCategory final : public ConfigCategory<MostroCConfigCategory, MostroCConfig> {
public:
    static Ref<MostroCConfigCategory> Instance;
    MostroCConfigCategory() { Instance = this; }
};

// A monster rarity. Key: the monster rarity value.
class MostroRarityConfig final : public ConfigRow<MostroRarityConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Type;
    std::optional<std::string> Desc;

    static const ColumnTable<MostroRarityConfig>& Columns() {
        static const ColumnTable<MostroRarityConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, Type),
            ET_COLUMN(3, Desc),
        };
        return columns;
    }
};

class MostroRarityConfigCategory final
    : public ConfigCategory<MostroRarityConfigCategory, MostroRarityConfig> {
public:
    static Ref<MostroRarityConfigCategory> Instance;
    MostroRarityConfigCategory() { Instance = this; }
};

// A monster skill with up to three value entries. Key: the monster skill id.
class MostroSkillConfig final : public ConfigRow<MostroSkillConfig> {
public:
    // Id (tag 1) comes from IConfig.
    double TriggerInterval = 0;
    double ActionDurantion = 0;
    double Durantion = 0;
    double Entry1 = 0;
    std::optional<std::string> Unit1;
    double Entry2 = 0;
    std::optional<std::string> Unit2;
    double Entry3 = 0;
    std::optional<std::string> Unit3;
    std::vector<int32_t> BuffIds;
    int32_t NameStrId = 0;
    int32_t DescStrId = 0;
    int32_t EntryStrId1 = 0;
    int32_t EntryStrId2 = 0;
    int32_t EntryStrId3 = 0;

    static const ColumnTable<MostroSkillConfig>& Columns() {
        static const ColumnTable<MostroSkillConfig> columns{
            ET_COLUMN(1, Id),           ET_COLUMN(7, TriggerInterval), ET_COLUMN(8, ActionDurantion),
            ET_COLUMN(9, Durantion),    ET_COLUMN(12, Entry1),         ET_COLUMN(13, Unit1),
            ET_COLUMN(16, Entry2),      ET_COLUMN(17, Unit2),          ET_COLUMN(20, Entry3),
            ET_COLUMN(21, Unit3),       ET_COLUMN(22, BuffIds),        ET_COLUMN(23, NameStrId),
            ET_COLUMN(24, DescStrId),   ET_COLUMN(25, EntryStrId1),    ET_COLUMN(26, EntryStrId2),
            ET_COLUMN(27, EntryStrId3),
        };
        return columns;
    }
};

class MostroSkillConfigCategory final : public ConfigCategory<MostroSkillConfigCategory, MostroSkillConfig> {
public:
    static Ref<MostroSkillConfigCategory> Instance;
    MostroSkillConfigCategory() { Instance = this; }
};

// Presentation data of a monster skill. Key: the monster skill id.
class MostroSkillCConfig final : public ConfigRow<MostroSkillCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> AbilityTemplate;
    std::optional<std::string> AbilityHitTemplate;
    std::optional<std::string> AbilityReleaseTemplate;
    std::optional<std::string> AbilityReleaseSound;

    static const ColumnTable<MostroSkillCConfig>& Columns() {
        static const ColumnTable<MostroSkillCConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, AbilityTemplate),
            ET_COLUMN(3, AbilityHitTemplate),
            ET_COLUMN(4, AbilityReleaseTemplate),
            ET_COLUMN(5, AbilityReleaseSound),
        };
        return columns;
    }
};

class MostroSkillCConfigCategory final
    : public ConfigCategory<MostroSkillCConfigCategory, MostroSkillCConfig> {
public:
    static Ref<MostroSkillCConfigCategory> Instance;
    MostroSkillCConfigCategory() { Instance = this; }
};

// A monster wave. Key: the wave id.
class MostroWaveConfig final : public ConfigRow<MostroWaveConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> NameZh;
    int32_t WaveNum = 0;
    std::optional<std::string> NameEng;
    std::optional<std::string> Desc;
    std::optional<std::string> Icon;
    int32_t SceneId = 0;
    int32_t Rarity = 0;
    int32_t Camp = 0;
    int32_t Hp = 0;
    int32_t Speed = 0;
    int32_t Skill1 = 0;
    int32_t Skill2 = 0;
    int32_t Skill3 = 0;

    static const ColumnTable<MostroWaveConfig>& Columns() {
        static const ColumnTable<MostroWaveConfig> columns{
            ET_COLUMN(1, Id),      ET_COLUMN(2, NameZh),  ET_COLUMN(3, WaveNum), ET_COLUMN(4, NameEng),
            ET_COLUMN(5, Desc),    ET_COLUMN(6, Icon),    ET_COLUMN(7, SceneId), ET_COLUMN(8, Rarity),
            ET_COLUMN(9, Camp),    ET_COLUMN(10, Hp),     ET_COLUMN(11, Speed),  ET_COLUMN(12, Skill1),
            ET_COLUMN(13, Skill2), ET_COLUMN(14, Skill3),
        };
        return columns;
    }
};

class MostroWaveConfigCategory final : public ConfigCategory<MostroWaveConfigCategory, MostroWaveConfig> {
public:
    static Ref<MostroWaveConfigCategory> Instance;
    MostroWaveConfigCategory() { Instance = this; }
};

// A buff. Key: the buff id.
class BuffConfig final : public ConfigRow<BuffConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Desc;
    std::optional<std::string> Type;
    std::optional<std::string> BuffName;
    std::optional<std::string> BuffType;
    std::optional<std::string> Effect;

    static const ColumnTable<BuffConfig>& Columns() {
        static const ColumnTable<BuffConfig> columns{
            ET_COLUMN(1, Id),       ET_COLUMN(2, Desc),     ET_COLUMN(3, Type),
            ET_COLUMN(4, BuffName), ET_COLUMN(5, BuffType), ET_COLUMN(6, Effect),
        };
        return columns;
    }
};

class BuffConfigCategory final : public ConfigCategory<BuffConfigCategory, BuffConfig> {
public:
    static Ref<BuffConfigCategory> Instance;
    BuffConfigCategory() { Instance = this; }
};

// Presentation data of a buff. Key: the buff id.
class BuffCConfig final : public ConfigRow<BuffCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> BuffEffectTemplate;
    std::optional<std::string> BuffSound;

    static const ColumnTable<BuffCConfig>& Columns() {
        static const ColumnTable<BuffCConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, BuffEffectTemplate),
            ET_COLUMN(3, BuffSound),
        };
        return columns;
    }
};

class BuffCConfigCategory final : public ConfigCategory<BuffCConfigCategory, BuffCConfig> {
public:
    static Ref<BuffCConfigCategory> Instance;
    BuffCConfigCategory() { Instance = this; }
};

// A blessing with two value entries. Key: the blessing id.
class BlessingConfig final : public ConfigRow<BlessingConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t Weight = 0;
    double Entry1 = 0;
    std::optional<std::string> Unit1;
    double Entry2 = 0;
    std::optional<std::string> Unit2;
    int32_t NameStrId = 0;
    int32_t DescStrId = 0;
    int32_t EntryStrId1 = 0;
    int32_t EntryStrId2 = 0;

    static const ColumnTable<BlessingConfig>& Columns() {
        static const ColumnTable<BlessingConfig> columns{
            ET_COLUMN(1, Id),           ET_COLUMN(6, Weight),     ET_COLUMN(9, Entry1),
            ET_COLUMN(10, Unit1),       ET_COLUMN(13, Entry2),    ET_COLUMN(14, Unit2),
            ET_COLUMN(15, NameStrId),   ET_COLUMN(16, DescStrId), ET_COLUMN(17, EntryStrId1),
            ET_COLUMN(18, EntryStrId2),
        };
        return columns;
    }
};

class BlessingConfigCategory final : public ConfigCategory<BlessingConfigCategory, BlessingConfig> {
public:
    static Ref<BlessingConfigCategory> Instance;
    BlessingConfigCategory() { Instance = this; }
};

// Presentation data of a blessing. Key: the blessing id.
class BlessingCConfig final : public ConfigRow<BlessingCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> BigIcon;
    std::optional<std::string> SmallIcon;

    static const ColumnTable<BlessingCConfig>& Columns() {
        static const ColumnTable<BlessingCConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, BigIcon),
            ET_COLUMN(3, SmallIcon),
        };
        return columns;
    }
};

class BlessingCConfigCategory final : public ConfigCategory<BlessingCConfigCategory, BlessingCConfig> {
public:
    static Ref<BlessingCConfigCategory> Instance;
    BlessingCConfigCategory() { Instance = this; }
};

// One node of an AI configuration. Key: the node id.
class AIConfig final : public ConfigRow<AIConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t AIConfigId = 0;
    int32_t Order = 0;
    std::optional<std::string> Name;
    std::optional<std::string> Desc;
    std::vector<int32_t> NodeParams;

    static const ColumnTable<AIConfig>& Columns() {
        static const ColumnTable<AIConfig> columns{
            ET_COLUMN(1, Id),   ET_COLUMN(2, AIConfigId), ET_COLUMN(3, Order),
            ET_COLUMN(4, Name), ET_COLUMN(5, Desc),       ET_COLUMN(6, NodeParams),
        };
        return columns;
    }
};

class AIConfigCategory final : public ConfigCategory<AIConfigCategory, AIConfig> {
public:
    static Ref<AIConfigCategory> Instance;
    AIConfigCategory() { Instance = this; }
};

// One entrust rule. Key: the rule id.
class EntrustConfigConfig final : public ConfigRow<EntrustConfigConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t OptType = 0;
    int32_t Owner = 0;
    int32_t Order = 0;
    int32_t OptVerify = 0;
    int32_t Operator = 0;
    int32_t Value = 0;
    int32_t Opt = 0;
    int32_t MinValue = 0;
    int32_t MaxValue = 0;
    int32_t EntryType = 0;
    int32_t UpPriority = 0;

    static const ColumnTable<EntrustConfigConfig>& Columns() {
        static const ColumnTable<EntrustConfigConfig> columns{
            ET_COLUMN(1, Id),        ET_COLUMN(2, OptType),    ET_COLUMN(3, Owner),
            ET_COLUMN(4, Order),     ET_COLUMN(5, OptVerify),  ET_COLUMN(6, Operator),
            ET_COLUMN(7, Value),     ET_COLUMN(8, Opt),        ET_COLUMN(9, MinValue),
            ET_COLUMN(10, MaxValue), ET_COLUMN(11, EntryType), ET_COLUMN(12, UpPriority),
        };
        return columns;
    }
};

class EntrustConfigConfigCategory final
    : public ConfigCategory<EntrustConfigConfigCategory, EntrustConfigConfig> {
public:
    static Ref<EntrustConfigConfigCategory> Instance;
    EntrustConfigConfigCategory() { Instance = this; }
};

// A named judgement number kind. Key: the kind id.
class JudgeNumConfigConfig final : public ConfigRow<JudgeNumConfigConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> JudgeNumType;

    static const ColumnTable<JudgeNumConfigConfig>& Columns() {
        static const ColumnTable<JudgeNumConfigConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, JudgeNumType),
        };
        return columns;
    }
};

class JudgeNumConfigConfigCategory final
    : public ConfigCategory<JudgeNumConfigConfigCategory, JudgeNumConfigConfig> {
public:
    static Ref<JudgeNumConfigConfigCategory> Instance;
    JudgeNumConfigConfigCategory() { Instance = this; }
};

// A named judgement type. Key: the type id.
class JudgeTypeConfigConfig final : public ConfigRow<JudgeTypeConfigConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> JudgeType;

    static const ColumnTable<JudgeTypeConfigConfig>& Columns() {
        static const ColumnTable<JudgeTypeConfigConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, JudgeType),
        };
        return columns;
    }
};

class JudgeTypeConfigConfigCategory final
    : public ConfigCategory<JudgeTypeConfigConfigCategory, JudgeTypeConfigConfig> {
public:
    static Ref<JudgeTypeConfigConfigCategory> Instance;
    JudgeTypeConfigConfigCategory() { Instance = this; }
};

// A named detail type. Key: the type id.
class DetailTypeConfigConfig final : public ConfigRow<DetailTypeConfigConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> DetailType;

    static const ColumnTable<DetailTypeConfigConfig>& Columns() {
        static const ColumnTable<DetailTypeConfigConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, DetailType),
        };
        return columns;
    }
};

class DetailTypeConfigConfigCategory final
    : public ConfigCategory<DetailTypeConfigConfigCategory, DetailTypeConfigConfig> {
public:
    static Ref<DetailTypeConfigConfigCategory> Instance;
    DetailTypeConfigConfigCategory() { Instance = this; }
};

// A named model type. Key: the type id.
class EnModelTypeConfigConfig final : public ConfigRow<EnModelTypeConfigConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> ModelType;

    static const ColumnTable<EnModelTypeConfigConfig>& Columns() {
        static const ColumnTable<EnModelTypeConfigConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, ModelType),
        };
        return columns;
    }
};

class EnModelTypeConfigConfigCategory final
    : public ConfigCategory<EnModelTypeConfigConfigCategory, EnModelTypeConfigConfig> {
public:
    static Ref<EnModelTypeConfigConfigCategory> Instance;
    EnModelTypeConfigConfigCategory() { Instance = this; }
};

// Lists the table classes of this domain for the type registry, in catalog order.
void RegisterBattleTables(ModuleBuilder& types);

}  // namespace ET
