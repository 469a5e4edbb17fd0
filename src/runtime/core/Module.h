#pragma once
// A code module as the type registry sees it: a name and an ordered list of types. The order is part
// of the behaviour (it is the order of systems and the replacement order of handlers), so each module
// writes its list down in one registration function, one line per type:
//
//     void RegisterTypes(ET::ModuleBuilder& types) {
//         // timers
//         types.Add<ET::TimerComponent>();
//         types.Add<ET::TimerComponentAwakeSystem>();
//     }
//
// Game code modules are shared libraries that export one C function, `TesselModuleInfo`, handing
// back their name and registration function. Main thread only.

#include <functional>
#include <string>
#include <vector>

#include "runtime/core/Attributes.h"
#include "runtime/core/Type.h"

namespace ET {

class ISystemType;

// What a module may list: runtime classes (entities, systems, handlers, tables) and attribute classes.
template <class T>
concept RegistrableType = std::is_class_v<T> &&
    (std::is_base_of_v<Object, T> || std::is_base_of_v<Attribute, T>);

class ModuleBuilder;

class Module {
public:
    using RegisterFunction = void (*)(ModuleBuilder&);

    Module(std::string name, RegisterFunction registerTypes);
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // The simple name, e.g. "FromHotFix"; the event system files it as name + ".dll".
    [[nodiscard]] const std::string& Name() const { return name; }
    // All types of the module, in registration order; the registration function runs on first use.
    [[nodiscard]] const std::vector<const Type*>& GetTypes() const;

private:
    friend class ModuleBuilder;
    std::string name;
    RegisterFunction registerTypes;
    mutable bool built = false;
    mutable std::vector<const Type*> types;
};

class ModuleBuilder {
public:
    explicit ModuleBuilder(Module& module, std::vector<const Type*>& types) : module(module), types(types) {}

    template <RegistrableType T>
    ModuleBuilder& Add() {
        static_assert(
            !std::is_base_of_v<ISystemType, T> || std::is_abstract_v<T> || std::is_default_constructible_v<T>,
            "a system class needs a public parameterless constructor");
        Append(TypeOf<T>());
        return *this;
    }

    // Adds a descriptor made elsewhere (another module's list, a type found by name).
    ModuleBuilder& Append(const Type& type);

private:
    Module& module;
    std::vector<const Type*>& types;
};

// The exported entry of a game code module (a shared library): `extern "C" const ET::ModuleInfo*
// TesselModuleInfo()`.
struct ModuleInfo {
    const char* name;
    Module::RegisterFunction registerTypes;
};

}  // namespace ET
