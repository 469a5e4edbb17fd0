/*
 * Passes one ModuleBuilder through the domain functions in turn, so the sequence of calls below
 * decides where each domain's classes land in the registry.
 */
#include "tables/TablesTypes.h"

#include "tables/catalog/Account.h"
#include "tables/catalog/Battle.h"
#include "tables/catalog/Shop.h"
#include "tables/catalog/Tasks.h"
#include "tables/catalog/Texts.h"
#include "tables/catalog/Units.h"

namespace ET {

void RegisterTableTypes(ModuleBuilder& types) {
    RegisterUnitTables(types);
    RegisterBattleTables(types);
    RegisterAccountTables(types);
    RegisterShopTables(types);
    RegisterTaskTables(types);
    RegisterTextTables(types);
}

}  // namespace ET
