#pragma once
// A code module as the type registry sees it: a name and an ordered list of types. The order is part
// of the behaviour (it is the order of systems and the replacement order of handlers), so each module
// writes its list down in one registration function, one line per type:
//
//     void RegisterTypes(ET::ModuleBuilder& types) {
//         // timers
//         types.Add<ET::TimerComponent>();
//         types.Add<ET::TimerComponentAwakeSystem>();
//         // entry
//         types.Add<ET::MyEntry>();
//         types.AddStaticMethod<ET::MyEntry, &ET::MyEntry::Start>("Start");
//     }
//
// Static methods that callers find by name (entry points, host message relays) are listed beside
// their types: C++ cannot find them by reflection. A method is found by the full name of its type and
// its own name, and invoked with an argument array of one value per parameter.
//
// Game code modules are shared libraries that export one C function, `TesselModuleInfo`, handing
// back their name and registration function. Main thread only.

#include <any>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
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

// The arguments of a static method invoked by name, one value per parameter.
using MethodArguments = std::vector<std::any>;

// A static method a module lists: its type's full name, its name, its parameter count and the
// function that unpacks an argument array and calls it. `invoke` raises ArgumentException for an
// argument that is missing or of another type, and hands back the result (empty for void).
struct StaticMethod {
    std::string typeFullName;
    std::string name;
    size_t parameterCount = 0;
    std::any (*invoke)(const StaticMethod& method, MethodArguments& arguments) = nullptr;
};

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
    // The type of the module with that full name ("ET.MyEntry"), or null.
    [[nodiscard]] const Type* GetType(std::string_view fullName) const;
    // The static methods the module lists, in registration order.
    [[nodiscard]] const std::vector<StaticMethod>& GetStaticMethods() const;
    // The static method `methodName` of the type `typeFullName`, or null.
    [[nodiscard]] const StaticMethod* GetStaticMethod(std::string_view typeFullName,
                                                      std::string_view methodName) const;

private:
    friend class ModuleBuilder;
    void Build() const;

    std::string name;
    RegisterFunction registerTypes;
    mutable bool built = false;
    mutable std::vector<const Type*> types;
    mutable std::vector<StaticMethod> methods;
};

namespace detail {

[[noreturn]] void ThrowBadArgument(const StaticMethod& method, size_t index, const std::any& value,
                                   const std::string& expected);

template <class P>
P& ArgumentAt(const StaticMethod& method, MethodArguments& arguments, size_t index) {
    using V = std::decay_t<P>;
    std::any& value = arguments[index];
    V* p = std::any_cast<V>(&value);
    if constexpr (std::is_same_v<V, std::string>) {
        // Texts may come as literals. Checked second: a cast that fails compares type names.
        if (!p) {
            if (const char* const* text = std::any_cast<const char*>(&value)) {
                value = std::string(*text ? *text : "");
                p = std::any_cast<V>(&value);
            }
        }
    }
    if (!p) ThrowBadArgument(method, index, value, TypeOf<V>().FullName());
    return *p;
}

template <auto F>
struct StaticMethodThunk;

template <class R, class... P, R (*F)(P...)>
struct StaticMethodThunk<F> {
    static constexpr size_t Count = sizeof...(P);

    static std::any Invoke(const StaticMethod& method, MethodArguments& arguments) {
        if (arguments.size() < Count) arguments.resize(Count);
        return Call(method, arguments, std::index_sequence_for<P...>{});
    }

    template <size_t... I>
    static std::any Call(const StaticMethod& method, MethodArguments& arguments, std::index_sequence<I...>) {
        if constexpr (std::is_void_v<R>) {
            F(ArgumentAt<P>(method, arguments, I)...);
            return {};
        } else {
            return std::any(F(ArgumentAt<P>(method, arguments, I)...));
        }
    }
};

}  // namespace detail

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

    // Lists the static function F as the method `name` of the type T, which the module lists too.
    // F's parameters are taken by value or reference from the argument array.
    template <RegistrableType T, auto F>
    ModuleBuilder& AddStaticMethod(std::string name) {
        using Thunk = detail::StaticMethodThunk<F>;
        AppendStaticMethod(
            StaticMethod{TypeOf<T>().FullName(), std::move(name), Thunk::Count, &Thunk::Invoke});
        return *this;
    }

private:
    void AppendStaticMethod(StaticMethod method);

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
