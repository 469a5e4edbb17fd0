#pragma once
// The 82 game table classes, in the order the type registry sees them: one registration function
// per catalog domain. The resident module "FromHotFix" lists them after the entity runtime, so
// `EventSystem.GetTypes(ConfigAttribute)` yields exactly these classes.

#include "runtime/core/Module.h"

namespace ET {

void RegisterTableTypes(ModuleBuilder& types);

}  // namespace ET
