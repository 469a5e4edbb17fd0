#pragma once
// The content module's registration: the types the "LarkAddressable.Runtime" module lists, and the
// hook that lets the catalog system find the provider family and its options record by the type
// names a catalog names.

#include "runtime/core/Module.h"

namespace Engine {
class ResourceManager;
}

namespace Lark {

// Lists the content module's types, in registration order.
void RegisterLarkAddressableTypes(ET::ModuleBuilder& types);
// Lets `manager` make the module's providers (by full type name) and options records. Idempotent per
// manager state: call again after ResourceManager::Reset.
void InstallLarkContent(Engine::ResourceManager& manager);

}  // namespace Lark
