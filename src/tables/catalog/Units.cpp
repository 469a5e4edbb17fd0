/*
 * Gives the unit, hero, growth, rarity and camp tables their compiled template code and their
 * static slots, and passes the table classes to the registry builder. Each table follows one
 * pattern: instantiate the row base, instantiate the table base for that row, then define
 * Instance. A slot refers to a table only after that table's constructor has run.
 * RegisterUnitTables works with types and reads none of the slots.
 */
#include "tables/catalog/Units.h"

#include "tables/framework/ConfigCodec.h"

namespace ET {

// An explicit instantiation emits the members whose bodies are visible at this point, so the
// framework includes have to stay above it. It may appear only once in the whole program for a
// given row class.
template class ConfigRow<UnitConfig>;
template class ConfigCategory<UnitConfigCategory, UnitConfig>;
// The declaration inside the class reserves no storage. Without this definition the assignment in
// the constructor would not link.
Ref<UnitConfigCategory> UnitConfigCategory::Instance;

template class ConfigRow<UnitCConfig>;
template class ConfigCategory<UnitCConfigCategory, UnitCConfig>;
Ref<UnitCConfigCategory> UnitCConfigCategory::Instance;

template class ConfigRow<UnitSkillConfig>;
template class ConfigCategory<UnitSkillConfigCategory, UnitSkillConfig>;
Ref<UnitSkillConfigCategory> UnitSkillConfigCategory::Instance;

template class ConfigRow<UnitSkillCConfig>;
template class ConfigCategory<UnitSkillCConfigCategory, UnitSkillCConfig>;
Ref<UnitSkillCConfigCategory> UnitSkillCConfigCategory::Instance;

template class ConfigRow<UnitUpInfoConfig>;
template class ConfigCategory<UnitUpInfoConfigCategory, UnitUpInfoConfig>;
Ref<UnitUpInfoConfigCategory> UnitUpInfoConfigCategory::Instance;

template class ConfigRow<HeroConfig>;
template class ConfigCategory<HeroConfigCategory, HeroConfig>;
Ref<HeroConfigCategory> HeroConfigCategory::Instance;

template class ConfigRow<HeroCConfig>;
template class ConfigCategory<HeroCConfigCategory, HeroCConfig>;
Ref<HeroCConfigCategory> HeroCConfigCategory::Instance;

template class ConfigRow<HeroSkillConfig>;
template class ConfigCategory<HeroSkillConfigCategory, HeroSkillConfig>;
Ref<HeroSkillConfigCategory> HeroSkillConfigCategory::Instance;

template class ConfigRow<HeroSkillCConfig>;
template class ConfigCategory<HeroSkillCConfigCategory, HeroSkillCConfig>;
Ref<HeroSkillCConfigCategory> HeroSkillCConfigCategory::Instance;

template class ConfigRow<LevelGrowUpConfig>;
template class ConfigCategory<LevelGrowUpConfigCategory, LevelGrowUpConfig>;
Ref<LevelGrowUpConfigCategory> LevelGrowUpConfigCategory::Instance;

template class ConfigRow<HeroLevelGrowUpConfig>;
// The two arguments must be the same pair, in the same order, as in the base clause of the table
// class; another pair would instantiate a different base.
template class ConfigCategory<HeroLevelGrowUpConfigCategory, HeroLevelGrowUpConfig>;
Ref<HeroLevelGrowUpConfigCategory> HeroLevelGrowUpConfigCategory::Instance;

template class ConfigRow<BattleLevelGrowUpConfig>;
template class ConfigCategory<BattleLevelGrowUpConfigCategory, BattleLevelGrowUpConfig>;
Ref<BattleLevelGrowUpConfigCategory> BattleLevelGrowUpConfigCategory::Instance;

template class ConfigRow<BattleStarGrowUpConfig>;
template class ConfigCategory<BattleStarGrowUpConfigCategory, BattleStarGrowUpConfig>;
Ref<BattleStarGrowUpConfigCategory> BattleStarGrowUpConfigCategory::Instance;

template class ConfigRow<RarityConfig>;
template class ConfigCategory<RarityConfigCategory, RarityConfig>;
Ref<RarityConfigCategory> RarityConfigCategory::Instance;

template class ConfigRow<RarityCConfig>;
template class ConfigCategory<RarityCConfigCategory, RarityCConfig>;
Ref<RarityCConfigCategory> RarityCConfigCategory::Instance;

template class ConfigRow<CampConfig>;
template class ConfigCategory<CampConfigCategory, CampConfig>;
Ref<CampConfigCategory> CampConfigCategory::Instance;

template class ConfigRow<CampCConfig>;
template class ConfigCategory<CampCConfigCategory, CampCConfig>;
Ref<CampCConfigCategory> CampCConfigCategory::Instance;

// Presentation tables directly follow their base tables, for example UnitCConfigCategory after
// UnitConfigCategory. Add takes the class as a template argument, so an undeclared table name
// fails at compile time.
void RegisterUnitTables(ModuleBuilder& types) {
    types.Add<UnitConfigCategory>();
    types.Add<UnitCConfigCategory>();
    types.Add<UnitSkillConfigCategory>();
    types.Add<UnitSkillCConfigCategory>();
    types.Add<UnitUpInfoConfigCategory>();
    types.Add<HeroConfigCategory>();
    types.Add<HeroCConfigCategory>();
    types.Add<HeroSkillConfigCategory>();
    types.Add<HeroSkillCConfigCategory>();
    types.Add<LevelGrowUpConfigCategory>();
    types.Add<HeroLevelGrowUpConfigCategory>();
    types.Add<BattleLevelGrowUpConfigCategory>();
    types.Add<BattleStarGrowUpConfigCategory>();
    types.Add<RarityConfigCategory>();
    types.Add<RarityCConfigCategory>();
    types.Add<CampConfigCategory>();
    types.Add<CampCConfigCategory>();
}

}  // namespace ET
