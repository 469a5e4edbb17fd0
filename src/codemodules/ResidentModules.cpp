#include "codemodules/ResidentModules.h"

#include "content/LarkAddressableTypes.h"
#include "runtime/RuntimeTypes.h"

namespace ET {

namespace {

void RegisterFromHotFix(ModuleBuilder& types) {
    // entity runtime
    RegisterRuntimeTypes(types);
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
    static const Module* module = new Module("LarkAddressable.Runtime", &Lark::RegisterLarkAddressableTypes);
    return *module;
}

}  // namespace ET
