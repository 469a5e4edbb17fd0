#pragma once
// The entity runtime's own classes (scenes, timers, waits and their systems), in the order the type
// registry sees them. The resident module lists them first.

#include "runtime/core/Module.h"

namespace ET {

void RegisterRuntimeTypes(ModuleBuilder& types);

}  // namespace ET
