#pragma once
// Task, activity and library tables: tasks and task stage rewards, timed activities, the questionnaire, guide
// steps, tips, information entries and the library.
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

// A task. Key: the task id.
class TaskConfig final : public ConfigRow<TaskConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t TaskOwnership = 0;
    int32_t TaskType = 0;
    int32_t SubTaskType = 0;
    int32_t TaskLevel = 0;
    int32_t CompletedLevel = 0;
    int32_t Total = 0;
    int32_t Energy = 0;
    int32_t Weight = 0;
    int32_t GroupNumber = 0;
    std::optional<std::string> Rewards;
    int32_t DescStrId = 0;

    // Filled by the table's build hook; not columns, never serialised.
    std::vector<TaskReward> taskRewards;  // from Rewards

    static const ColumnTable<TaskConfig>& Columns() {
        static const ColumnTable<TaskConfig> columns{
            ET_COLUMN(1, Id),           ET_COLUMN(2, TaskOwnership), ET_COLUMN(3, TaskType),
            ET_COLUMN(4, SubTaskType),  ET_COLUMN(5, TaskLevel),     ET_COLUMN(6, CompletedLevel),
            ET_COLUMN(7, Total),        ET_COLUMN(8, Energy),        ET_COLUMN(9, Weight),
            ET_COLUMN(10, GroupNumber), ET_COLUMN(13, Rewards),      ET_COLUMN(15, DescStrId),
        };
        return columns;
    }
};

class TaskConfigCategory final : public ConfigCategory<TaskConfigCategory, TaskConfig> {
public:
    static Ref<TaskConfigCategory> Instance;
    TaskConfigCategory() { Instance = this; }

    void AfterEndInit() override;
};

// The reward of one stage of a task type. Key: the row id.
class TaskRewardsConfig final : public ConfigRow<TaskRewardsConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t TaskType = 0;
    int32_t StageId = 0;
    int32_t RewardType = 0;
    std::optional<std::string> Rewards;
    std::optional<std::string> Desc;
    int32_t EnergyRequirements = 0;

    // Filled by the table's build hook; not columns, never serialised.
    std::vector<TaskStageReward> taskStageRewards;  // from Rewards

    static const ColumnTable<TaskRewardsConfig>& Columns() {
        static const ColumnTable<TaskRewardsConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, TaskType),
            ET_COLUMN(3, StageId),
            ET_COLUMN(4, RewardType),
            ET_COLUMN(5, Rewards),
            ET_COLUMN(6, Desc),
            ET_COLUMN(7, EnergyRequirements),
        };
        return columns;
    }
};

class TaskRewardsConfigCategory final : public ConfigCategory<TaskRewardsConfigCategory, TaskRewardsConfig> {
public:
    static Ref<TaskRewardsConfigCategory> Instance;
    TaskRewardsConfigCategory() { Instance = this; }

    void AfterEndInit() override;
};

// A timed activity. Key: the activity id.
class ActivityConfig final : public ConfigRow<ActivityConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t Type = 0;
    std::optional<std::string> StartTime;
    std::optional<std::string> EndTime;
    std::optional<std::string> DailyDuration;
    int32_t LockUnitLevel = 0;
    int32_t LockHeroLevel = 0;
    int32_t LockSkillLevel = 0;
    int32_t LockCritRate = 0;
    int32_t LockUnitID = 0;
    int32_t MaxWinNum = 0;
    int32_t MaxFailNum = 0;
    int32_t ArenaLevel = 0;
    int32_t AcountLevel = 0;
    std::optional<std::string> Consume;
    std::optional<std::string> Reward;
    int32_t BattleProduceBox = 0;
    std::optional<std::string> RandCardInfo;
    int32_t NameId = 0;
    int32_t DescId = 0;
    int32_t ContentId = 0;
    std::optional<std::string> Bg;
    std::optional<std::string> InfoBg;

    // Filled by the table's build hook; not columns, never serialised.
    ActivityTime startTime;                           // from StartTime
    ActivityTime endTime;                             // from EndTime
    std::vector<std::vector<Prop>> rewardList;        // from Reward
    std::vector<Prop> costList;                       // from Consume
    std::vector<std::vector<int32_t>> durationLlist;  // from DailyDuration (the double l is the name)

    static const ColumnTable<ActivityConfig>& Columns() {
        static const ColumnTable<ActivityConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(3, Type),
            ET_COLUMN(9, StartTime),
            ET_COLUMN(10, EndTime),
            ET_COLUMN(11, DailyDuration),
            ET_COLUMN(12, LockUnitLevel),
            ET_COLUMN(13, LockHeroLevel),
            ET_COLUMN(14, LockSkillLevel),
            ET_COLUMN(15, LockCritRate),
            ET_COLUMN(16, LockUnitID),
            ET_COLUMN(17, MaxWinNum),
            ET_COLUMN(18, MaxFailNum),
            ET_COLUMN(19, ArenaLevel),
            ET_COLUMN(20, AcountLevel),
            ET_COLUMN(21, Consume),
            ET_COLUMN(22, Reward),
            ET_COLUMN(23, BattleProduceBox),
            ET_COLUMN(24, RandCardInfo),
            ET_COLUMN(25, NameId),
            ET_COLUMN(26, DescId),
            ET_COLUMN(27, ContentId),
            ET_COLUMN(28, Bg),
            ET_COLUMN(29, InfoBg),
        };
        return columns;
    }
};

class ActivityConfigCategory final : public ConfigCategory<ActivityConfigCategory, ActivityConfig> {
public:
    static Ref<ActivityConfigCategory> Instance;
    ActivityConfigCategory() { Instance = this; }

    void AfterEndInit() override;
};

// Presentation data of an activity. Key: the activity id.
class ActivityCConfig final : public ConfigRow<ActivityCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Bg;
    std::optional<std::string> InfoBg;

    static const ColumnTable<ActivityCConfig>& Columns() {
        static const ColumnTable<ActivityCConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, Bg),
            ET_COLUMN(3, InfoBg),
        };
        return columns;
    }
};

class ActivityCConfigCategory final : public ConfigCategory<ActivityCConfigCategory, ActivityCConfig> {
public:
    static Ref<ActivityCConfigCategory> Instance;
    ActivityCConfigCategory() { Instance = this; }
};

// One questionnaire question. Key: the question id.
class QuestionnaireConfig final : public ConfigRow<QuestionnaireConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t Question = 0;
    int32_t Option1 = 0;
    int32_t Option2 = 0;
    int32_t Option3 = 0;
    int32_t Option4 = 0;
    int32_t Option5 = 0;
    int32_t Option6 = 0;
    int32_t Option7 = 0;
    int32_t Option8 = 0;
    int32_t Option9 = 0;
    int32_t Option10 = 0;
    int32_t Option11 = 0;
    int32_t Option12 = 0;
    int32_t Option13 = 0;
    int32_t Option14 = 0;
    int32_t Option15 = 0;
    int32_t Option16 = 0;
    int32_t Option17 = 0;
    int32_t Option18 = 0;
    int32_t ColumnNum = 0;
    int32_t OptionType = 0;
    int32_t IsRequired = 0;
    std::optional<std::string> ImageName;
    int32_t ChoseNum = 0;

    // Filled by the table's build hook; not columns, never serialised.
    std::vector<int32_t> optionList;  // the non-zero Option1 ... Option{ChoseNum}

    static const ColumnTable<QuestionnaireConfig>& Columns() {
        static const ColumnTable<QuestionnaireConfig> columns{
            ET_COLUMN(1, Id),          ET_COLUMN(2, Question),    ET_COLUMN(3, Option1),
            ET_COLUMN(4, Option2),     ET_COLUMN(5, Option3),     ET_COLUMN(6, Option4),
            ET_COLUMN(7, Option5),     ET_COLUMN(8, Option6),     ET_COLUMN(9, Option7),
            ET_COLUMN(10, Option8),    ET_COLUMN(11, Option9),    ET_COLUMN(12, Option10),
            ET_COLUMN(13, Option11),   ET_COLUMN(14, Option12),   ET_COLUMN(15, Option13),
            ET_COLUMN(16, Option14),   ET_COLUMN(17, Option15),   ET_COLUMN(18, Option16),
            ET_COLUMN(19, Option17),   ET_COLUMN(20, Option18),   ET_COLUMN(21, ColumnNum),
            ET_COLUMN(22, OptionType), ET_COLUMN(23, IsRequired), ET_COLUMN(24, ImageName),
            ET_COLUMN(25, ChoseNum),
        };
        return columns;
    }
};

class QuestionnaireConfigCategory final
    : public ConfigCategory<QuestionnaireConfigCategory, QuestionnaireConfig> {
public:
    static Ref<QuestionnaireConfigCategory> Instance;
    QuestionnaireConfigCategory() { Instance = this; }

    void AfterEndInit() override;
};

// A guide step. Key: the step id.
class GuideConfig final : public ConfigRow<GuideConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t TipId = 0;

    static const ColumnTable<GuideConfig>& Columns() {
        static const ColumnTable<GuideConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, TipId),
        };
        return columns;
    }
};

class GuideConfigCategory final : public ConfigCategory<GuideConfigCategory, GuideConfig> {
public:
    static Ref<GuideConfigCategory> Instance;
    GuideConfigCategory() { Instance = this; }
};

// A tip. Key: the tip id.
class TipConfig final : public ConfigRow<TipConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t StrId = 0;

    static const ColumnTable<TipConfig>& Columns() {
        static const ColumnTable<TipConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, StrId),
        };
        return columns;
    }
};

class TipConfigCategory final : public ConfigCategory<TipConfigCategory, TipConfig> {
public:
    static Ref<TipConfigCategory> Instance;
    TipConfigCategory() { Instance = this; }
};

// An information entry. Key: the row id.
class InformationConfig final : public ConfigRow<InformationConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t InformationID = 0;
    int32_t Order = 0;
    int32_t Type = 0;
    std::optional<std::string> content;
    int32_t CharacterConfigID = 0;

    static const ColumnTable<InformationConfig>& Columns() {
        static const ColumnTable<InformationConfig> columns{
            ET_COLUMN(1, Id),   ET_COLUMN(2, InformationID), ET_COLUMN(3, Order),
            ET_COLUMN(4, Type), ET_COLUMN(5, content),       ET_COLUMN(6, CharacterConfigID),
        };
        return columns;
    }
};

class InformationConfigCategory final : public ConfigCategory<InformationConfigCategory, InformationConfig> {
public:
    static Ref<InformationConfigCategory> Instance;
    InformationConfigCategory() { Instance = this; }
};

// A library entry. Key: the entry id.
class LibraryConfig final : public ConfigRow<LibraryConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Name;
    std::optional<std::string> Icon;
    int32_t IconType = 0;
    int32_t MainType = 0;
    int32_t SecondaryType = 0;
    int32_t InformationID = 0;
    std::optional<std::string> RewardIcon;
    int32_t Rewards = 0;
    int32_t RewardsNumber = 0;
    int32_t Condition = 0;
    int32_t CharacterConfigID = 0;

    static const ColumnTable<LibraryConfig>& Columns() {
        static const ColumnTable<LibraryConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, Name),
            ET_COLUMN(3, Icon),
            ET_COLUMN(4, IconType),
            ET_COLUMN(5, MainType),
            ET_COLUMN(6, SecondaryType),
            ET_COLUMN(7, InformationID),
            ET_COLUMN(8, RewardIcon),
            ET_COLUMN(9, Rewards),
            ET_COLUMN(10, RewardsNumber),
            ET_COLUMN(11, Condition),
            ET_COLUMN(12, CharacterConfigID),
        };
        return columns;
    }
};

class LibraryConfigCategory final : public ConfigCategory<LibraryConfigCategory, LibraryConfig> {
public:
    static Ref<LibraryConfigCategory> Instance;
    LibraryConfigCategory() { Instance = this; }
};

// A secondary library type. Key: the row id.
class SecondaryTypeConfig final : public ConfigRow<SecondaryTypeConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t SecondaryType = 0;
    std::optional<std::string> SecondaryTypeName;
    int32_t CharacterConfigID = 0;

    static const ColumnTable<SecondaryTypeConfig>& Columns() {
        static const ColumnTable<SecondaryTypeConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, SecondaryType),
            ET_COLUMN(3, SecondaryTypeName),
            ET_COLUMN(4, CharacterConfigID),
        };
        return columns;
    }
};

class SecondaryTypeConfigCategory final
    : public ConfigCategory<SecondaryTypeConfigCategory, SecondaryTypeConfig> {
public:
    static Ref<SecondaryTypeConfigCategory> Instance;
    SecondaryTypeConfigCategory() { Instance = this; }
};

// Lists the table classes of this domain for the type registry, in catalog order.
void RegisterTaskTables(ModuleBuilder& types);

}  // namespace ET
