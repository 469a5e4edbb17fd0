// The model module of the demo game: the data of the battle's entities (DemoModel.h). Their
// behaviour is in the hot-fix module's systems.

#include "Tessel.Model/DemoModel.h"
#include "runtime/core/Module.h"

namespace ET {

namespace {

void RegisterTypes(ModuleBuilder& types) {
    // the run
    types.Add<DemoGame>();
    // battle
    types.Add<Battle>();
    types.Add<MonsterWave>();
    types.Add<Monster>();
}

constexpr ModuleInfo Info{"Tessel.Model", &RegisterTypes};

}  // namespace

}  // namespace ET

extern "C" const ET::ModuleInfo* TesselModuleInfo() {
    return &ET::Info;
}
