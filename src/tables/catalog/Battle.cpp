/*
 * Gives the battle tables their single point of template instantiation and storage, and lists them
 * for the type registry. Each table repeats one pattern: instantiate the row base, instantiate the
 * table base, then define the static Instance that the table's constructor points at itself.
 * RegisterBattleTables then hands the table classes, not the row classes, to the ModuleBuilder.
 */
#include "tables/catalog/Battle.h"

#include "tables/framework/ConfigCodec.h"

namespace ET {

// An explicit instantiation emits only members whose definitions are visible here, so the template
// bodies must be included above. A program may hold just one such definition per specialization;
// don't repeat these lines in another source file.
template class ConfigRow<MostroConfig>;
template class ConfigCategory<MostroConfigCategory, MostroConfig>;
// The header only declares Instance. Without this definition the constructor's assignment fails to
// link. Constructing a second table object redirects Instance to the newer one.
Ref<MostroConfigCategory> MostroConfigCategory::Instance;

template class ConfigRow<MostroCConfig>;
template class ConfigCategory<MostroCConfigCategory, MostroCConfig>;
Ref<MostroCConfigCategory> MostroCConfigCategory::Instance;

template class ConfigRow<MostroRarityConfig>;
template class ConfigCategory<MostroRarityConfigCategory, MostroRarityConfig>;
Ref<MostroRarityConfigCategory> MostroRarityConfigCategory::Instance;

template class ConfigRow<MostroSkillConfig>;
template class ConfigCategory<MostroSkillConfigCategory, MostroSkillConfig>;
Ref<MostroSkillConfigCategory> MostroSkillConfigCategory::Instance;

template class ConfigRow<MostroSkillCConfig>;
template class ConfigCategory<MostroSkillCConfigCategory, MostroSkillCConfig>;
Ref<MostroSkillCConfigCategory> MostroSkillCConfigCategory::Instance;

// Speed is an int32_t in this row but a double in MostroConfig, so 1.5 fits there and not here.
template class ConfigRow<MostroWaveConfig>;
template class ConfigCategory<MostroWaveConfigCategory, MostroWaveConfig>;
Ref<MostroWaveConfigCategory> MostroWaveConfigCategory::Instance;

template class ConfigRow<BuffConfig>;
template class ConfigCategory<BuffConfigCategory, BuffConfig>;
Ref<BuffConfigCategory> BuffConfigCategory::Instance;

template class ConfigRow<BuffCConfig>;
template class ConfigCategory<BuffCConfigCategory, BuffCConfig>;
Ref<BuffCConfigCategory> BuffCConfigCategory::Instance;

template class ConfigRow<BlessingConfig>;
template class ConfigCategory<BlessingConfigCategory, BlessingConfig>;
Ref<BlessingConfigCategory> BlessingConfigCategory::Instance;

template class ConfigRow<BlessingCConfig>;
template class ConfigCategory<BlessingCConfigCategory, BlessingCConfig>;
Ref<BlessingCConfigCategory> BlessingCConfigCategory::Instance;

// Rows are keyed by node id, not by AIConfigId, so several nodes can carry the same AIConfigId.
template class ConfigRow<AIConfig>;
template class ConfigCategory<AIConfigCategory, AIConfig>;
Ref<AIConfigCategory> AIConfigCategory::Instance;

template class ConfigRow<EntrustConfigConfig>;
template class ConfigCategory<EntrustConfigConfigCategory, EntrustConfigConfig>;
Ref<EntrustConfigConfigCategory> EntrustConfigConfigCategory::Instance;

template class ConfigRow<JudgeNumConfigConfig>;
template class ConfigCategory<JudgeNumConfigConfigCategory, JudgeNumConfigConfig>;
Ref<JudgeNumConfigConfigCategory> JudgeNumConfigConfigCategory::Instance;

template class ConfigRow<JudgeTypeConfigConfig>;
template class ConfigCategory<JudgeTypeConfigConfigCategory, JudgeTypeConfigConfig>;
Ref<JudgeTypeConfigConfigCategory> JudgeTypeConfigConfigCategory::Instance;

template class ConfigRow<DetailTypeConfigConfig>;
template class ConfigCategory<DetailTypeConfigConfigCategory, DetailTypeConfigConfig>;
Ref<DetailTypeConfigConfigCategory> DetailTypeConfigConfigCategory::Instance;

template class ConfigRow<EnModelTypeConfigConfig>;
template class ConfigCategory<EnModelTypeConfigConfigCategory, EnModelTypeConfigConfig>;
Ref<EnModelTypeConfigConfigCategory> EnModelTypeConfigConfigCategory::Instance;

// A new table needs its Add line here as well as the three lines above; leaving it out still
// compiles and links, but this function won't register the table.
void RegisterBattleTables(ModuleBuilder& types) {
    types.Add<MostroConfigCategory>();
    types.Add<MostroCConfigCategory>();
    types.Add<MostroRarityConfigCategory>();
    types.Add<MostroSkillConfigCategory>();
    types.Add<MostroSkillCConfigCategory>();
    types.Add<MostroWaveConfigCategory>();
    types.Add<BuffConfigCategory>();
    types.Add<BuffCConfigCategory>();
    types.Add<BlessingConfigCategory>();
    types.Add<BlessingCConfigCategory>();
    types.Add<AIConfigCategory>();
    types.Add<EntrustConfigConfigCategory>();
    types.Add<JudgeNumConfigConfigCategory>();
    types.Add<JudgeTypeConfigConfigCategory>();
    types.Add<DetailTypeConfigConfigCategory>();
    types.Add<EnModelTypeConfigConfigCategory>();
}

}  // namespace ET
