/*
 * Pairs each resident module's name with the registration function that fills its ModuleBuilder.
 * Only "FromHotFix" has types to add: the runtime types, then six table domains in a fixed order.
 * The other two share an empty function.
 */
#include "codemodules/ResidentModules.h"

#include "runtime/RuntimeTypes.h"
#include "tables/catalog/Account.h"
#include "tables/catalog/Battle.h"
#include "tables/catalog/Shop.h"
#include "tables/catalog/Tasks.h"
#include "tables/catalog/Texts.h"
#include "tables/catalog/Units.h"

namespace ET {

namespace {

void RegisterFromHotFix(ModuleBuilder& types) {
    // entity runtime
    RegisterRuntimeTypes(types);
    // game tables, one domain at a time: EventSystem.GetTypes(ConfigAttribute) yields these 82 classes
    RegisterUnitTables(types);
    RegisterBattleTables(types);
    RegisterAccountTables(types);
    RegisterShopTables(types);
    RegisterTaskTables(types);
    RegisterTextTables(types);
}

void RegisterNothing(ModuleBuilder&) {}

}  // namespace

const Module& ResidentModules::FromHotFix() {
    // Never deleted, so references and pointers to the module stay usable even while other statics
    // are being destroyed at exit.
    static const Module* module = new Module("FromHotFix", &RegisterFromHotFix);
    return *module;
}

const Module& ResidentModules::Base() {
    static const Module* module = new Module("Tessel.Base", &RegisterNothing);
    return *module;
}

const Module& ResidentModules::LarkAddressableRuntime() {
    static const Module* module = new Module("LarkAddressable.Runtime", &RegisterNothing);
    return *module;
}

}  // namespace ET
