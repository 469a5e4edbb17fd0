#include "codemodules/ResidentModules.h"

#include "runtime/RuntimeTypes.h"
#include "tables/TablesTypes.h"

namespace ET {

namespace {

void RegisterFromHotFix(ModuleBuilder& types) {
    // entity runtime
    RegisterRuntimeTypes(types);
    // game tables
    RegisterTableTypes(types);
}

void RegisterNothing(ModuleBuilder&) {}

}  // namespace

const Module& ResidentModules::FromHotFix() {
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
