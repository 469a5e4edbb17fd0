#pragma once
// The resident modules: the code installed with the client, as the type registry sees it.
// "FromHotFix" holds the launcher, the entity runtime and the game tables; "Tessel.Base" the base
// module; "LarkAddressable.Runtime" the content module. Each is built on first use from its
// registration function.

#include "runtime/core/Module.h"

namespace ET {

struct ResidentModules {
    static const Module& FromHotFix();
    static const Module& Base();
    static const Module& LarkAddressableRuntime();
};

}  // namespace ET
