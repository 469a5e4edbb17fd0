/*
 * Instantiates the row and table templates of the ten task, activity and library tables, defines
 * the static Instance of each and lists them for the type registry. Constructing a category sets
 * its Instance, so lookups through it belong after that point.
 */
#include "tables/catalog/Tasks.h"

#include "tables/framework/ConfigCodec.h"

namespace ET {

template class ConfigRow<TaskConfig>;
template class ConfigCategory<TaskConfigCategory, TaskConfig>;
Ref<TaskConfigCategory> TaskConfigCategory::Instance;

template class ConfigRow<TaskRewardsConfig>;
template class ConfigCategory<TaskRewardsConfigCategory, TaskRewardsConfig>;
Ref<TaskRewardsConfigCategory> TaskRewardsConfigCategory::Instance;

template class ConfigRow<ActivityConfig>;
template class ConfigCategory<ActivityConfigCategory, ActivityConfig>;
Ref<ActivityConfigCategory> ActivityConfigCategory::Instance;

// Both activity rows have members named Bg and InfoBg, in separate columns: tags 28 and 29 in
// ActivityConfig, 2 and 3 in ActivityCConfig. Setting them in one table does not change the other.
template class ConfigRow<ActivityCConfig>;
template class ConfigCategory<ActivityCConfigCategory, ActivityCConfig>;
Ref<ActivityCConfigCategory> ActivityCConfigCategory::Instance;

template class ConfigRow<QuestionnaireConfig>;
template class ConfigCategory<QuestionnaireConfigCategory, QuestionnaireConfig>;
Ref<QuestionnaireConfigCategory> QuestionnaireConfigCategory::Instance;

template class ConfigRow<GuideConfig>;
template class ConfigCategory<GuideConfigCategory, GuideConfig>;
Ref<GuideConfigCategory> GuideConfigCategory::Instance;

template class ConfigRow<TipConfig>;
template class ConfigCategory<TipConfigCategory, TipConfig>;
Ref<TipConfigCategory> TipConfigCategory::Instance;

template class ConfigRow<InformationConfig>;
template class ConfigCategory<InformationConfigCategory, InformationConfig>;
Ref<InformationConfigCategory> InformationConfigCategory::Instance;

template class ConfigRow<LibraryConfig>;
template class ConfigCategory<LibraryConfigCategory, LibraryConfig>;
Ref<LibraryConfigCategory> LibraryConfigCategory::Instance;

template class ConfigRow<SecondaryTypeConfig>;
template class ConfigCategory<SecondaryTypeConfigCategory, SecondaryTypeConfig>;
Ref<SecondaryTypeConfigCategory> SecondaryTypeConfigCategory::Instance;

// Adds the categories in the order in which they are defined above. Defining a table does not
// register it, so each new group needs its own Add line here.
void RegisterTaskTables(ModuleBuilder& types) {
    types.Add<TaskConfigCategory>();
    types.Add<TaskRewardsConfigCategory>();
    types.Add<ActivityConfigCategory>();
    types.Add<ActivityCConfigCategory>();
    types.Add<QuestionnaireConfigCategory>();
    types.Add<GuideConfigCategory>();
    types.Add<TipConfigCategory>();
    types.Add<InformationConfigCategory>();
    types.Add<LibraryConfigCategory>();
    types.Add<SecondaryTypeConfigCategory>();
}

}  // namespace ET
