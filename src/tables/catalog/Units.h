/*
 * Describes card data as plain rows that are joined by id. A card row leads through SkillId to a
 * skill row, through its rarity and camp values to shared rows, and through computed keys to its
 * growth rows; presentation rows reuse the key of the base row they belong to. Each row class
 * hands its column table to the framework through Columns(), and each table class publishes its
 * newest object in a static Instance. A table therefore has to be constructed before code can
 * reach its rows through Instance. The joins are conventions between ids, and no class here checks
 * them.
 */
#pragma once
// Unit and hero card tables: unit and hero cards with their skills and presentation rows, upgrade figures per
// card level, the four growth tables of the tower-card attributes, rarities and camps.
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

// Base data of a unit card. Key: the unit card id.
class UnitConfig final : public ConfigRow<UnitConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t RarityType = 0;
    // Key of the camp's row in CampConfig and also of its presentation row in CampCConfig, so one
    // value selects both.
    int32_t CampType = 0;
    // Optional text can tell an unset value from an empty one. The numeric members cannot: their
    // default 0 looks the same as a stored 0.
    std::optional<std::string> Element;
    std::optional<std::string> Type;
    // RarityConfig has an InitLevel too. The row classes do not link the two, so changing one
    // leaves the other as it was.
    int32_t InitLevel = 0;
    int32_t AttackNum = 0;
    double AttackTime = 0;
    double ShakeBefore = 0;
    double ShakeAfter = 0;
    double Stiff = 0;
    double BulletSpeed = 0;
    int32_t DeadWay = 0;
    // An integer here, while the growth rows hold BaseAttack as a double. Combine them in floating
    // point: 10 with a growth fraction of 0.25 gives 2.5, which an int32_t would cut to 2.
    int32_t BaseAttack = 0;
    int32_t CritRate = 0;
    double Volume = 0;
    // Selects a row in UnitSkillConfig and, under the same id, one in UnitSkillCConfig.
    // HeroConfig.SkillId refers to the hero skill tables instead.
    int32_t SkillId = 0;
    int32_t IsActive = 0;
    int32_t IsJoinActivity = 0;
    int32_t CoreId = 0;
    int32_t MotionType = 0;
    // The name and the two descriptions are stored as ids of CharacterConfig rows, so the language
    // is chosen when the text is looked up and not in this row.
    int32_t NameStrId = 0;
    int32_t DescStrID = 0;
    int32_t AbilityDescStrId = 0;
    double CurveHeight = 0;
    double CurveDistance = 0;
    double TowerOffsetX = 0;
    double TowerOffsetY = 0;
    double BulletOffsetX = 0;
    double BulletOffsetY = 0;
    double BulletOffsetZ = 0;
    // HeroConfig has the same three morale columns under tags 15 to 17 instead of 38 to 40. The
    // cost of using the skill is kept in the skill row, as MoraleCostSkill.
    int32_t MoraleRejuvenate = 0;
    int32_t MoraleOnStage = 0;
    int32_t MoraleMax = 0;

    // Static, so the column layout can be read without a row object.
    static const ColumnTable<UnitConfig>& Columns() {
        // Built on the first call and then shared by all rows, so the returned reference stays
        // valid after the call. Tags are written out because they do not follow member positions:
        // 2 to 4, 9, 10 and 25 are not used. Moving a member leaves its tag alone, but changing a
        // tag binds the member to another column.
        static const ColumnTable<UnitConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(5, RarityType),
            ET_COLUMN(6, CampType),
            ET_COLUMN(7, Element),
            ET_COLUMN(8, Type),
            ET_COLUMN(11, InitLevel),
            ET_COLUMN(12, AttackNum),
            ET_COLUMN(13, AttackTime),
            ET_COLUMN(14, ShakeBefore),
            ET_COLUMN(15, ShakeAfter),
            ET_COLUMN(16, Stiff),
            ET_COLUMN(17, BulletSpeed),
            ET_COLUMN(18, DeadWay),
            ET_COLUMN(19, BaseAttack),
            ET_COLUMN(20, CritRate),
            ET_COLUMN(21, Volume),
            ET_COLUMN(22, SkillId),
            ET_COLUMN(23, IsActive),
            ET_COLUMN(24, IsJoinActivity),
            ET_COLUMN(26, CoreId),
            ET_COLUMN(27, MotionType),
            ET_COLUMN(28, NameStrId),
            ET_COLUMN(29, DescStrID),
            ET_COLUMN(30, AbilityDescStrId),
            ET_COLUMN(31, CurveHeight),
            ET_COLUMN(32, CurveDistance),
            ET_COLUMN(33, TowerOffsetX),
            ET_COLUMN(34, TowerOffsetY),
            ET_COLUMN(35, BulletOffsetX),
            ET_COLUMN(36, BulletOffsetY),
            ET_COLUMN(37, BulletOffsetZ),
            ET_COLUMN(38, MoraleRejuvenate),
            ET_COLUMN(39, MoraleOnStage),
            ET_COLUMN(40, MoraleMax),
        };
        return columns;
    }
};

// Passes itself to its base as the first argument, so the base knows the concrete table type at
// compile time; the second argument fixes the row type.
class UnitConfigCategory final : public ConfigCategory<UnitConfigCategory, UnitConfig> {
public:
    // Shared by the whole program. Until a table has been constructed it holds only the default
    // value of Ref.
    static Ref<UnitConfigCategory> Instance;
    // Runs after the base class constructor. Constructing another table of this class overwrites
    // the slot, so Instance follows the latest one.
    UnitConfigCategory() { Instance = this; }
};

// Presentation data of a unit card. Key: the unit card id (the same id as UnitConfig).
class UnitCConfig final : public ConfigRow<UnitCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> NameZh;
    // HeroCConfig spells its column LoadingIcon. ET_COLUMN receives the member's identifier, so
    // renaming a member also alters what the column table is given.
    std::optional<std::string> LodingIcon;
    std::optional<std::string> BulletTemplate;
    int32_t BulletUseEffectWay = 0;
    std::optional<std::string> BulletHitTemplate;
    std::optional<std::string> BulletHitSound;
    std::optional<std::string> BulletReleaseTemplate;
    std::optional<std::string> BulletReleaseSound;
    int32_t NodeRelease = 0;
    int32_t Lock = 0;
    std::optional<std::string> CardBgLight;
    double ShowPosY = 0;
    int32_t UseShowModel = 0;
    double UIModelRotateX = 0;
    double UICameraPosY = 0;
    double UICameraSize = 0;

    static const ColumnTable<UnitCConfig>& Columns() {
        // Tags run from 1 to 17 without a gap, in member order. An added column needs a tag that
        // is not in this list.
        static const ColumnTable<UnitCConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, NameZh),
            ET_COLUMN(3, LodingIcon),
            ET_COLUMN(4, BulletTemplate),
            ET_COLUMN(5, BulletUseEffectWay),
            ET_COLUMN(6, BulletHitTemplate),
            ET_COLUMN(7, BulletHitSound),
            ET_COLUMN(8, BulletReleaseTemplate),
            ET_COLUMN(9, BulletReleaseSound),
            ET_COLUMN(10, NodeRelease),
            ET_COLUMN(11, Lock),
            ET_COLUMN(12, CardBgLight),
            ET_COLUMN(13, ShowPosY),
            ET_COLUMN(14, UseShowModel),
            ET_COLUMN(15, UIModelRotateX),
            ET_COLUMN(16, UICameraPosY),
            ET_COLUMN(17, UICameraSize),
        };
        return columns;
    }
};

// Shares its keys with UnitConfigCategory but is a separate table. Finding a card in one does not
// prove that the other has a row for it, so each lookup needs its own check.
class UnitCConfigCategory final : public ConfigCategory<UnitCConfigCategory, UnitCConfig> {
public:
    static Ref<UnitCConfigCategory> Instance;
    UnitCConfigCategory() { Instance = this; }
};

// A unit card skill with up to four value entries. Key: the skill id (UnitConfig.SkillId).
class UnitSkillConfig final : public ConfigRow<UnitSkillConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Type;
    double Range = 0;
    double TriggerInterval = 0;
    std::optional<std::string> Target;
    int32_t StageNum = 0;
    // The skill has its own AttackTime and ShakeBefore, apart from the members of the same names
    // in UnitConfig. Reading the wrong row compiles without complaint, as the types are equal.
    double AttackTime = 0;
    double ShakeBefore = 0;
    // Each value is paired with the text member of the same number, so Entry1 is read together
    // with Unit1. An unused entry keeps the value 0 and an unset unit.
    double Entry1 = 0;
    std::optional<std::string> Unit1;
    double Entry2 = 0;
    std::optional<std::string> Unit2;
    double Entry3 = 0;
    std::optional<std::string> Unit3;
    double Entry4 = 0;
    std::optional<std::string> Unit4;
    // Empty by default, which means that no buff ids are attached. The vector itself neither sorts
    // nor removes duplicates.
    std::vector<int32_t> BuffIds;
    int32_t DescStrId = 0;
    // Numbered like the entries: EntryStrId3 goes with Entry3 and Unit3. The tag is 27 plus the
    // number, so EntryStrId3 has tag 30.
    int32_t EntryStrId1 = 0;
    int32_t EntryStrId2 = 0;
    int32_t EntryStrId3 = 0;
    int32_t EntryStrId4 = 0;
    // The motion, curve and bullet offset members repeat those of UnitConfig, but the tags are
    // local to this class: tag 32 is MotionType here and CurveDistance there.
    int32_t MotionType = 0;
    double CurveHeight = 0;
    double CurveDistance = 0;
    double BulletOffsetX = 0;
    double BulletOffsetY = 0;
    double BulletOffsetZ = 0;
    int32_t MoraleCostSkill = 0;

    static const ColumnTable<UnitSkillConfig>& Columns() {
        // Entry n has tag 8 + 4n and its unit the tag after it: for n = 3 that is 20 for Entry3
        // and 21 for Unit3. The two tags between one pair and the next, such as 14 and 15, are not
        // used, so the pairs must not be renumbered to close the gaps.
        static const ColumnTable<UnitSkillConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(3, Type),
            ET_COLUMN(4, Range),
            ET_COLUMN(5, TriggerInterval),
            ET_COLUMN(6, Target),
            ET_COLUMN(7, StageNum),
            ET_COLUMN(8, AttackTime),
            ET_COLUMN(9, ShakeBefore),
            ET_COLUMN(12, Entry1),
            ET_COLUMN(13, Unit1),
            ET_COLUMN(16, Entry2),
            ET_COLUMN(17, Unit2),
            ET_COLUMN(20, Entry3),
            ET_COLUMN(21, Unit3),
            ET_COLUMN(24, Entry4),
            ET_COLUMN(25, Unit4),
            ET_COLUMN(26, BuffIds),
            ET_COLUMN(27, DescStrId),
            ET_COLUMN(28, EntryStrId1),
            ET_COLUMN(29, EntryStrId2),
            ET_COLUMN(30, EntryStrId3),
            ET_COLUMN(31, EntryStrId4),
            ET_COLUMN(32, MotionType),
            ET_COLUMN(33, CurveHeight),
            ET_COLUMN(34, CurveDistance),
            ET_COLUMN(35, BulletOffsetX),
            ET_COLUMN(36, BulletOffsetY),
            ET_COLUMN(37, BulletOffsetZ),
            ET_COLUMN(38, MoraleCostSkill),
        };
        return columns;
    }
};

class UnitSkillConfigCategory final : public ConfigCategory<UnitSkillConfigCategory, UnitSkillConfig> {
public:
    static Ref<UnitSkillConfigCategory> Instance;
    UnitSkillConfigCategory() { Instance = this; }
};

// Presentation data of a unit card skill. Key: the skill id (UnitConfig.SkillId).
class UnitSkillCConfig final : public ConfigRow<UnitSkillCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Entry1Icon;
    // Matches Entry2 of the UnitSkillConfig row with the same id. The link is only the number in
    // the name, so both classes have to be kept in step when entries are added.
    std::optional<std::string> Entry2Icon;
    std::optional<std::string> Entry3Icon;
    std::optional<std::string> Entry4Icon;
    std::optional<std::string> AbilityTemplate;
    std::optional<std::string> AbilityHitTemplate;
    std::optional<std::string> AbilityReleaseTemplate;
    std::optional<std::string> AbilityHitSound;
    std::optional<std::string> AbilityReleaseSound;

    static const ColumnTable<UnitSkillCConfig>& Columns() {
        // With four icons ahead of it, AbilityTemplate has tag 6; in HeroSkillCConfig six icons
        // push it to 8. The two layouts cannot stand in for each other.
        static const ColumnTable<UnitSkillCConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, Entry1Icon),
            ET_COLUMN(3, Entry2Icon),
            ET_COLUMN(4, Entry3Icon),
            ET_COLUMN(5, Entry4Icon),
            ET_COLUMN(6, AbilityTemplate),
            ET_COLUMN(7, AbilityHitTemplate),
            ET_COLUMN(8, AbilityReleaseTemplate),
            ET_COLUMN(9, AbilityHitSound),
            ET_COLUMN(10, AbilityReleaseSound),
        };
        return columns;
    }
};

// Reached with the same SkillId as the base skill row, so no extra id is stored on the card for
// the presentation.
class UnitSkillCConfigCategory final : public ConfigCategory<UnitSkillCConfigCategory, UnitSkillCConfig> {
public:
    static Ref<UnitSkillCConfigCategory> Instance;
    UnitSkillCConfigCategory() { Instance = this; }
};

// Upgrade figures of a card at one level, one column group per rarity (1 to 4 = Rarity 500001 to 500004).
// Key: the card level.
class UnitUpInfoConfig final : public ConfigRow<UnitUpInfoConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t SpendCoin1 = 0;
    int32_t SpendCardNum1 = 0;
    int32_t UpCritRate1 = 0;
    int32_t UpExp1 = 0;
    // Start of the group for rarity 500002. The groups are separate members and not an array, so
    // code has to map the rarity to member names: a card of rarity 500002 at level 5 uses row 5
    // and SpendCoin2, SpendCardNum2, UpCritRate2 and UpExp2.
    int32_t SpendCoin2 = 0;
    int32_t SpendCardNum2 = 0;
    int32_t UpCritRate2 = 0;
    int32_t UpExp2 = 0;
    int32_t SpendCoin3 = 0;
    int32_t SpendCardNum3 = 0;
    int32_t UpCritRate3 = 0;
    int32_t UpExp3 = 0;
    int32_t SpendCoin4 = 0;
    int32_t SpendCardNum4 = 0;
    int32_t UpCritRate4 = 0;
    int32_t UpExp4 = 0;

    static const ColumnTable<UnitUpInfoConfig>& Columns() {
        // Each group takes four consecutive tags, starting at 4g - 2 for group g. Group 3 starts
        // at 10 with SpendCoin3 and ends at 13 with UpExp3; group 4 ends at 17. A fifth rarity
        // would need four more members and four more tags.
        static const ColumnTable<UnitUpInfoConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, SpendCoin1),
            ET_COLUMN(3, SpendCardNum1),
            ET_COLUMN(4, UpCritRate1),
            ET_COLUMN(5, UpExp1),
            ET_COLUMN(6, SpendCoin2),
            ET_COLUMN(7, SpendCardNum2),
            ET_COLUMN(8, UpCritRate2),
            ET_COLUMN(9, UpExp2),
            ET_COLUMN(10, SpendCoin3),
            ET_COLUMN(11, SpendCardNum3),
            ET_COLUMN(12, UpCritRate3),
            ET_COLUMN(13, UpExp3),
            ET_COLUMN(14, SpendCoin4),
            ET_COLUMN(15, SpendCardNum4),
            ET_COLUMN(16, UpCritRate4),
            ET_COLUMN(17, UpExp4),
        };
        return columns;
    }
};

// The level alone finds the row, and the rarity only decides which members of it are read. An
// unknown rarity therefore does not show up as a failed lookup.
class UnitUpInfoConfigCategory final : public ConfigCategory<UnitUpInfoConfigCategory, UnitUpInfoConfig> {
public:
    static Ref<UnitUpInfoConfigCategory> Instance;
    UnitUpInfoConfigCategory() { Instance = this; }
};

// Base data of a hero card. Key: the hero card id.
class HeroConfig final : public ConfigRow<HeroConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t RarityType = 0;
    double Volume = 0;
    int32_t InitLevel = 0;
    // UnitConfig has no matching column, so code that handles both card kinds cannot take an upper
    // level from the unit row.
    int32_t MaxLevel = 0;
    // Leads to HeroSkillConfig and HeroSkillCConfig. The unit skill tables are separate, so an id
    // from here must not be looked up there.
    int32_t SkillId = 0;
    int32_t CoreId = 0;
    int32_t IsActive = 0;
    int32_t IsJoinActivity = 0;
    int32_t NameStrId = 0;
    int32_t MoraleRejuvenate = 0;
    int32_t MoraleOnStage = 0;
    int32_t MoraleMax = 0;

    static const ColumnTable<HeroConfig>& Columns() {
        // Tags 2, 3, 13 and 14 are not used. The numbering also differs from UnitConfig:
        // RarityType is tag 4 here and tag 5 there.
        static const ColumnTable<HeroConfig> columns{
            ET_COLUMN(1, Id),         ET_COLUMN(4, RarityType),        ET_COLUMN(5, Volume),
            ET_COLUMN(6, InitLevel),  ET_COLUMN(7, MaxLevel),          ET_COLUMN(8, SkillId),
            ET_COLUMN(9, CoreId),     ET_COLUMN(10, IsActive),         ET_COLUMN(11, IsJoinActivity),
            ET_COLUMN(12, NameStrId), ET_COLUMN(15, MoraleRejuvenate), ET_COLUMN(16, MoraleOnStage),
            ET_COLUMN(17, MoraleMax),
        };
        return columns;
    }
};

// Hero cards and unit cards live in different tables with different row types, so a caller has to
// know the kind of card before it picks the table.
class HeroConfigCategory final : public ConfigCategory<HeroConfigCategory, HeroConfig> {
public:
    static Ref<HeroConfigCategory> Instance;
    HeroConfigCategory() { Instance = this; }
};

// Presentation data of a hero card. Key: the hero card id.
class HeroCConfig final : public ConfigRow<HeroCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> LoadingIcon;
    std::optional<std::string> Icon;
    std::optional<std::string> Template;
    std::optional<std::string> OriginalPainting;
    std::optional<std::string> BgLightColor;
    int32_t Lock = 0;
    std::optional<std::string> HeroSkeleton;
    // UnitCConfig holds the same three view settings under tags 15 to 17. They are independent
    // copies, so an adjustment to one card kind does not reach the other.
    double UIModelRotateX = 0;
    double UICameraPosY = 0;
    double UICameraSize = 0;

    static const ColumnTable<HeroCConfig>& Columns() {
        static const ColumnTable<HeroCConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, LoadingIcon),
            ET_COLUMN(3, Icon),
            ET_COLUMN(4, Template),
            ET_COLUMN(5, OriginalPainting),
            ET_COLUMN(6, BgLightColor),
            ET_COLUMN(7, Lock),
            ET_COLUMN(8, HeroSkeleton),
            ET_COLUMN(9, UIModelRotateX),
            ET_COLUMN(10, UICameraPosY),
            ET_COLUMN(11, UICameraSize),
        };
        return columns;
    }
};

class HeroCConfigCategory final : public ConfigCategory<HeroCConfigCategory, HeroCConfig> {
public:
    static Ref<HeroCConfigCategory> Instance;
    HeroCConfigCategory() { Instance = this; }
};

// A hero card skill with up to six value entries. Key: the skill id (HeroConfig.SkillId).
class HeroSkillConfig final : public ConfigRow<HeroSkillConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> Type;
    double Entry1 = 0;
    std::optional<std::string> Unit1;
    double Entry2 = 0;
    std::optional<std::string> Unit2;
    double Entry3 = 0;
    std::optional<std::string> Unit3;
    double Entry4 = 0;
    // Holds the unit of Entry4, although the name carries no number: its tag 19 comes right after
    // Entry4's tag 18, as 15 comes after 14 for Unit3. Code that goes through the entries by name
    // has to treat this one separately.
    std::optional<std::string> Unit;
    double Entry5 = 0;
    std::optional<std::string> Unit5;
    double Entry6 = 0;
    std::optional<std::string> Unit6;
    // Works like the list in UnitSkillConfig but under tag 28, where that class uses 26.
    std::vector<int32_t> BuffIds;
    int32_t DescStrId = 0;
    int32_t EntryStrId1 = 0;
    int32_t EntryStrId2 = 0;
    int32_t EntryStrId3 = 0;
    int32_t EntryStrId4 = 0;
    int32_t EntryStrId5 = 0;
    int32_t EntryStrId6 = 0;
    int32_t MoraleCostSkill = 0;

    static const ColumnTable<HeroSkillConfig>& Columns() {
        // Entry n has tag 2 + 4n and its unit the next one, which gives 22 and 23 for the fifth
        // pair. EntryStrId n has tag 29 + n, so EntryStrId5 is 34. Unit skills use other offsets,
        // and neither formula may be carried over to the other class.
        static const ColumnTable<HeroSkillConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(3, Type),
            ET_COLUMN(6, Entry1),
            ET_COLUMN(7, Unit1),
            ET_COLUMN(10, Entry2),
            ET_COLUMN(11, Unit2),
            ET_COLUMN(14, Entry3),
            ET_COLUMN(15, Unit3),
            ET_COLUMN(18, Entry4),
            ET_COLUMN(19, Unit),
            ET_COLUMN(22, Entry5),
            ET_COLUMN(23, Unit5),
            ET_COLUMN(26, Entry6),
            ET_COLUMN(27, Unit6),
            ET_COLUMN(28, BuffIds),
            ET_COLUMN(29, DescStrId),
            ET_COLUMN(30, EntryStrId1),
            ET_COLUMN(31, EntryStrId2),
            ET_COLUMN(32, EntryStrId3),
            ET_COLUMN(33, EntryStrId4),
            ET_COLUMN(34, EntryStrId5),
            ET_COLUMN(35, EntryStrId6),
            ET_COLUMN(36, MoraleCostSkill),
        };
        return columns;
    }
};

class HeroSkillConfigCategory final : public ConfigCategory<HeroSkillConfigCategory, HeroSkillConfig> {
public:
    static Ref<HeroSkillConfigCategory> Instance;
    HeroSkillConfigCategory() { Instance = this; }
};

// Presentation data of a hero card skill. Key: the skill id (HeroConfig.SkillId).
class HeroSkillCConfig final : public ConfigRow<HeroSkillCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> EntryIcon1;
    // Belongs to Entry2 of the HeroSkillConfig row with the same id; its tag is the entry number
    // plus one, here 3. The number ends the name, while UnitSkillCConfig puts it in the middle, as
    // in Entry2Icon.
    std::optional<std::string> EntryIcon2;
    std::optional<std::string> EntryIcon3;
    std::optional<std::string> EntryIcon4;
    std::optional<std::string> EntryIcon5;
    std::optional<std::string> EntryIcon6;
    std::optional<std::string> AbilityTemplate;
    std::optional<std::string> AbilityHitTemplate;
    std::optional<std::string> AbilityReleaseTemplate;

    static const ColumnTable<HeroSkillCConfig>& Columns() {
        static const ColumnTable<HeroSkillCConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, EntryIcon1),
            ET_COLUMN(3, EntryIcon2),
            ET_COLUMN(4, EntryIcon3),
            ET_COLUMN(5, EntryIcon4),
            ET_COLUMN(6, EntryIcon5),
            ET_COLUMN(7, EntryIcon6),
            ET_COLUMN(8, AbilityTemplate),
            ET_COLUMN(9, AbilityHitTemplate),
            ET_COLUMN(10, AbilityReleaseTemplate),
        };
        return columns;
    }
};

class HeroSkillCConfigCategory final : public ConfigCategory<HeroSkillCConfigCategory, HeroSkillCConfig> {
public:
    static Ref<HeroSkillCConfigCategory> Instance;
    HeroSkillCConfigCategory() { Instance = this; }
};

// Growth of a unit card from card level k to k + 1. Key: card id × 100 + 20 + k.
class LevelGrowUpConfig final : public ConfigRow<LevelGrowUpConfig> {
public:
    // Id (tag 1) comes from IConfig.
    double AttackTime = 0;
    double BaseAttack = 0;
    // Four entries, as many as a unit skill has. Hero skills have six, which is why hero levels
    // have a growth class of their own.
    double Entry1 = 0;
    double Entry2 = 0;
    double Entry3 = 0;
    double Entry4 = 0;

    static const ColumnTable<LevelGrowUpConfig>& Columns() {
        // For card id 1234 the step from level 3 to 4 is row 1234 × 100 + 20 + 3 = 123423. The
        // step number has room up to 79, giving 123499; 80 would give 123500, which is in the
        // hundred of card 1235.
        static const ColumnTable<LevelGrowUpConfig> columns{
            ET_COLUMN(1, Id),     ET_COLUMN(2, AttackTime), ET_COLUMN(3, BaseAttack), ET_COLUMN(4, Entry1),
            ET_COLUMN(5, Entry2), ET_COLUMN(6, Entry3),     ET_COLUMN(7, Entry4),
        };
        return columns;
    }
};

// A row describes one step and not a running total, so the growth over several levels involves one
// row per step: from level 1 to 4 these are the rows for k = 1, 2 and 3.
class LevelGrowUpConfigCategory final : public ConfigCategory<LevelGrowUpConfigCategory, LevelGrowUpConfig> {
public:
    static Ref<LevelGrowUpConfigCategory> Instance;
    LevelGrowUpConfigCategory() { Instance = this; }
};

// Growth of a hero card from hero level k to k + 1. Key: hero card id × 100 + 20 + k.
class HeroLevelGrowUpConfig final : public ConfigRow<HeroLevelGrowUpConfig> {
public:
    // Id (tag 1) comes from IConfig.
    double Entry1 = 0;
    double Entry2 = 0;
    double Entry3 = 0;
    double Entry4 = 0;
    double Entry5 = 0;
    double Entry6 = 0;

    static const ColumnTable<HeroLevelGrowUpConfig>& Columns() {
        // Without AttackTime and BaseAttack the entries start at tag 2, while in the other three
        // growth classes Entry1 has tag 4. The classes look alike but their columns do not line
        // up.
        static const ColumnTable<HeroLevelGrowUpConfig> columns{
            ET_COLUMN(1, Id),     ET_COLUMN(2, Entry1), ET_COLUMN(3, Entry2), ET_COLUMN(4, Entry3),
            ET_COLUMN(5, Entry4), ET_COLUMN(6, Entry5), ET_COLUMN(7, Entry6),
        };
        return columns;
    }
};

// Uses the same key formula as the unit level table, so equal card ids would give equal keys. Only
// the choice of table tells the two apart.
class HeroLevelGrowUpConfigCategory final
    : public ConfigCategory<HeroLevelGrowUpConfigCategory, HeroLevelGrowUpConfig> {
public:
    static Ref<HeroLevelGrowUpConfigCategory> Instance;
    HeroLevelGrowUpConfigCategory() { Instance = this; }
};

// Growth of a card from in-battle level k to k + 1. Key: card id × 100 + k.
class BattleLevelGrowUpConfig final : public ConfigRow<BattleLevelGrowUpConfig> {
public:
    // Id (tag 1) comes from IConfig.
    double AttackTime = 0;
    double BaseAttack = 0;
    double Entry1 = 0;
    double Entry2 = 0;
    double Entry3 = 0;
    double Entry4 = 0;

    static const ColumnTable<BattleLevelGrowUpConfig>& Columns() {
        // Same tags and members as LevelGrowUpConfig, so the row's shape does not reveal which
        // kind of growth it holds. The key does for small steps: for card 1234 and k = 3,
        // in-battle growth is 123403, star growth 123413 and card level growth 123423.
        static const ColumnTable<BattleLevelGrowUpConfig> columns{
            ET_COLUMN(1, Id),     ET_COLUMN(2, AttackTime), ET_COLUMN(3, BaseAttack), ET_COLUMN(4, Entry1),
            ET_COLUMN(5, Entry2), ET_COLUMN(6, Entry3),     ET_COLUMN(7, Entry4),
        };
        return columns;
    }
};

class BattleLevelGrowUpConfigCategory final
    : public ConfigCategory<BattleLevelGrowUpConfigCategory, BattleLevelGrowUpConfig> {
public:
    static Ref<BattleLevelGrowUpConfigCategory> Instance;
    BattleLevelGrowUpConfigCategory() { Instance = this; }
};

// Growth fractions of a card from star level k to k + 1. Key: card id × 100 + 10 + k.
class BattleStarGrowUpConfig final : public ConfigRow<BattleStarGrowUpConfig> {
public:
    // Id (tag 1) comes from IConfig.
    double AttackTime = 0;
    // A fraction and not an amount: 0.25 means a quarter of some reference value. The row does not
    // name that reference; the code that applies the growth has to supply it.
    double BaseAttack = 0;
    double Entry1 = 0;
    double Entry2 = 0;
    double Entry3 = 0;
    double Entry4 = 0;

    static const ColumnTable<BattleStarGrowUpConfig>& Columns() {
        // For card 1234 the step from star 2 to 3 is row 1234 × 100 + 10 + 2 = 123412. From k = 10
        // on, the last two digits reach 20, where the card level keys begin, so a key alone would
        // no longer tell which table it was built for.
        static const ColumnTable<BattleStarGrowUpConfig> columns{
            ET_COLUMN(1, Id),     ET_COLUMN(2, AttackTime), ET_COLUMN(3, BaseAttack), ET_COLUMN(4, Entry1),
            ET_COLUMN(5, Entry2), ET_COLUMN(6, Entry3),     ET_COLUMN(7, Entry4),
        };
        return columns;
    }
};

class BattleStarGrowUpConfigCategory final
    : public ConfigCategory<BattleStarGrowUpConfigCategory, BattleStarGrowUpConfig> {
public:
    static Ref<BattleStarGrowUpConfigCategory> Instance;
    BattleStarGrowUpConfigCategory() { Instance = this; }
};

// A card rarity. Key: the rarity value (Rarity).
class RarityConfig final : public ConfigRow<RarityConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t InitLevel = 0;
    // Text, unlike the integer members called RarityType in UnitConfig and HeroConfig. The number
    // that identifies the rarity is this row's Id.
    std::optional<std::string> RarityType;

    static const ColumnTable<RarityConfig>& Columns() {
        static const ColumnTable<RarityConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(2, InitLevel),
            ET_COLUMN(3, RarityType),
        };
        return columns;
    }
};

class RarityConfigCategory final : public ConfigCategory<RarityConfigCategory, RarityConfig> {
public:
    static Ref<RarityConfigCategory> Instance;
    RarityConfigCategory() { Instance = this; }
};

// Presentation data of a rarity. Key: the rarity value.
class RarityCConfig final : public ConfigRow<RarityCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> RarityColor;
    std::optional<std::string> BgLight;
    // The name of a rarity is found through the presentation row, whereas a camp has its NameStrId
    // in the base row, CampConfig.
    int32_t NameStrId = 0;
    std::optional<std::string> StrColor;

    static const ColumnTable<RarityCConfig>& Columns() {
        // Tag 3 is not used, so BgLight is tag 4 even though it is the second member after Id.
        static const ColumnTable<RarityCConfig> columns{
            ET_COLUMN(1, Id),        ET_COLUMN(2, RarityColor), ET_COLUMN(4, BgLight),
            ET_COLUMN(5, NameStrId), ET_COLUMN(6, StrColor),
        };
        return columns;
    }
};

class RarityCConfigCategory final : public ConfigCategory<RarityCConfigCategory, RarityCConfig> {
public:
    static Ref<RarityCConfigCategory> Instance;
    RarityCConfigCategory() { Instance = this; }
};

// A camp. Key: the camp value (CampType).
class CampConfig final : public ConfigRow<CampConfig> {
public:
    // Id (tag 1) comes from IConfig.
    int32_t Weight = 0;
    // Ids of CharacterConfig rows, as on the cards. Both default to 0, so an unset id cannot be
    // told from a stored 0.
    int32_t NameStrId = 0;
    int32_t DescStrId = 0;

    static const ColumnTable<CampConfig>& Columns() {
        // After Id the tags start at 6; 2 to 5 are not used here, though CampCConfig uses the same
        // numbers for its own columns.
        static const ColumnTable<CampConfig> columns{
            ET_COLUMN(1, Id),
            ET_COLUMN(6, Weight),
            ET_COLUMN(7, NameStrId),
            ET_COLUMN(8, DescStrId),
        };
        return columns;
    }
};

class CampConfigCategory final : public ConfigCategory<CampConfigCategory, CampConfig> {
public:
    static Ref<CampConfigCategory> Instance;
    CampConfigCategory() { Instance = this; }
};

// Presentation data of a camp. Key: the camp value.
class CampCConfig final : public ConfigRow<CampCConfig> {
public:
    // Id (tag 1) comes from IConfig.
    std::optional<std::string> CampColor;
    std::optional<std::string> BigIcon;
    std::optional<std::string> SmallIcon;
    std::optional<std::string> EntryIcon;

    static const ColumnTable<CampCConfig>& Columns() {
        // Tags 2 to 5 carry the four text members in order. As they are all optional text,
        // swapping two tags would still compile and would exchange, for example, the big and the
        // small icon.
        static const ColumnTable<CampCConfig> columns{
            ET_COLUMN(1, Id),        ET_COLUMN(2, CampColor), ET_COLUMN(3, BigIcon),
            ET_COLUMN(4, SmallIcon), ET_COLUMN(5, EntryIcon),
        };
        return columns;
    }
};

// Looked up with the same camp value as CampConfigCategory. That value comes from
// UnitConfig.CampType; HeroConfig has no camp column, so a hero row alone does not lead here.
class CampCConfigCategory final : public ConfigCategory<CampCConfigCategory, CampCConfig> {
public:
    static Ref<CampCConfigCategory> Instance;
    CampCConfigCategory() { Instance = this; }
};

// Lists the table classes of this domain for the type registry, in catalog order.
void RegisterUnitTables(ModuleBuilder& types);

}  // namespace ET
