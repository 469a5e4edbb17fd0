/*
 * Builds the text, emoticon and analytics tables: for each row class it instantiates the row and
 * table templates, defines the static Instance slot, and lists the table class for the registry. A
 * slot gets its table when that table is constructed, because the constructor assigns itself. A
 * new table therefore needs four statements here: two instantiations, one slot definition and one
 * Add call.
 */
#include "tables/catalog/Texts.h"

#include "tables/framework/ConfigCodec.h"

namespace ET {

template class ConfigRow<CharacterConfig>;
template class ConfigCategory<CharacterConfigCategory, CharacterConfig>;
Ref<CharacterConfigCategory> CharacterConfigCategory::Instance;

template class ConfigRow<FontScaleCConfig>;
template class ConfigCategory<FontScaleCConfigCategory, FontScaleCConfig>;
Ref<FontScaleCConfigCategory> FontScaleCConfigCategory::Instance;

template class ConfigRow<EmoticomConfig>;
template class ConfigCategory<EmoticomConfigCategory, EmoticomConfig>;
Ref<EmoticomConfigCategory> EmoticomConfigCategory::Instance;

template class ConfigRow<EmoticomCConfig>;
template class ConfigCategory<EmoticomCConfigCategory, EmoticomCConfig>;
Ref<EmoticomCConfigCategory> EmoticomCConfigCategory::Instance;

template class ConfigRow<OrganizationIconConfig>;
template class ConfigCategory<OrganizationIconConfigCategory, OrganizationIconConfig>;
Ref<OrganizationIconConfigCategory> OrganizationIconConfigCategory::Instance;

template class ConfigRow<SDKCustomEConfig>;
template class ConfigCategory<SDKCustomEConfigCategory, SDKCustomEConfig>;
Ref<SDKCustomEConfigCategory> SDKCustomEConfigCategory::Instance;

template class ConfigRow<TAUserEventConfig>;
template class ConfigCategory<TAUserEventConfigCategory, TAUserEventConfig>;
Ref<TAUserEventConfigCategory> TAUserEventConfigCategory::Instance;

// Repeats the order of the blocks above. A table without a line here is not passed to the builder,
// even though its code and slot exist.
void RegisterTextTables(ModuleBuilder& types) {
    types.Add<CharacterConfigCategory>();
    types.Add<FontScaleCConfigCategory>();
    types.Add<EmoticomConfigCategory>();
    types.Add<EmoticomCConfigCategory>();
    types.Add<OrganizationIconConfigCategory>();
    types.Add<SDKCustomEConfigCategory>();
    types.Add<TAUserEventConfigCategory>();
}

}  // namespace ET
