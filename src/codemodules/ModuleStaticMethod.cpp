/*
 * Binds a static method once, at construction, and then runs it on an array of std::any. The
 * std::any overloads of Run all pass through Invoke, which fills the stored array, or a temporary
 * copy when `running` shows that the method is already on the stack.
 */
#include "codemodules/ModuleStaticMethod.h"

#include <fmt/format.h>

#include "runtime/core/Exceptions.h"

namespace ET {

namespace {

// The type is looked up first so that the error tells a missing type from a missing method.
const StaticMethod& Find(const Module& assembly, const std::string& typeName, const std::string& methodName) {
    if (!assembly.GetType(typeName))
        throw KeyNotFoundException(
            fmt::format("type {0} not found in module {1}", typeName, assembly.Name()));
    const StaticMethod* method = assembly.GetStaticMethod(typeName, methodName);
    if (!method)
        throw KeyNotFoundException(fmt::format("static method {0}.{1} not found in module {2}", typeName,
                                               methodName, assembly.Name()));
    return *method;
}

}  // namespace

// `param` takes its size from `method`, so `method` must stay declared first in the class. The
// pointer comes from the module, which has to outlive this object.
ModuleStaticMethod::ModuleStaticMethod(const Module& assembly, const std::string& typeName,
                                       const std::string& methodName)
    : method(&Find(assembly, typeName, methodName)), param(method->parameterCount) {}

void ModuleStaticMethod::Store(size_t index, std::any value) {
    if (index >= param.size())
        throw ArgumentOutOfRangeException(
            fmt::format("{0}.{1} takes {2} arguments", method->typeFullName, method->name, param.size()));
    param[index] = std::move(value);
}

// The count is checked before an argument is moved, so a call with too many leaves the stored ones
// as they were.
void ModuleStaticMethod::Invoke(std::initializer_list<std::any*> arguments) {
    if (arguments.size() > param.size())
        throw ArgumentOutOfRangeException(
            fmt::format("{0}.{1} takes {2} arguments", method->typeFullName, method->name, param.size()));
    if (running) {
        // A call made from inside the method (a handler that relays to itself) runs on its own copy:
        // the running call holds references into the stored arguments.
        MethodArguments copy = param;
        size_t index = 0;
        for (std::any* argument : arguments)
            copy[index++] = std::move(*argument);
        method->invoke(*method, copy);
        return;
    }
    size_t index = 0;
    for (std::any* argument : arguments)
        Store(index++, std::move(*argument));
    InvokeStored();
}

void ModuleStaticMethod::InvokeStored() {
    // The flag has to be cleared on the throwing path as well: left set, it would make later runs
    // look nested and send them through the copy.
    running = true;
    try {
        method->invoke(*method, param);
    } catch (...) {
        running = false;
        throw;
    }
    running = false;
}

void ModuleStaticMethod::Run() {
    Invoke({});
}

// The elements of an initializer list are const and cannot be moved from, so the overloads pass
// pointers to their own parameters, which live until Invoke returns.
void ModuleStaticMethod::Run(std::any a) {
    Invoke({&a});
}

void ModuleStaticMethod::Run(std::any a, std::any b) {
    Invoke({&a, &b});
}

void ModuleStaticMethod::Run(std::any a, std::any b, std::any c) {
    Invoke({&a, &b, &c});
}

}  // namespace ET
