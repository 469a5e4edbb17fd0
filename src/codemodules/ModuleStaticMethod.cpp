#include "codemodules/ModuleStaticMethod.h"

#include <fmt/format.h>

#include "runtime/core/Exceptions.h"

namespace ET {

namespace {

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

ModuleStaticMethod::ModuleStaticMethod(const Module& assembly, const std::string& typeName,
                                       const std::string& methodName)
    : method(&Find(assembly, typeName, methodName)), param(method->parameterCount) {}

void ModuleStaticMethod::Store(size_t index, std::any value) {
    if (index >= param.size())
        throw ArgumentOutOfRangeException(
            fmt::format("{0}.{1} takes {2} arguments", method->typeFullName, method->name, param.size()));
    param[index] = std::move(value);
}

void ModuleStaticMethod::Run() {
    // The method gets its own copy of the stored arguments, so a call that runs this invoker again
    // (a handler that relays to itself) never sees them change under it.
    MethodArguments arguments = param;
    method->invoke(*method, arguments);
}

void ModuleStaticMethod::Run(std::any a) {
    Store(0, std::move(a));
    Run();
}

void ModuleStaticMethod::Run(std::any a, std::any b) {
    Store(0, std::move(a));
    Store(1, std::move(b));
    Run();
}

void ModuleStaticMethod::Run(std::any a, std::any b, std::any c) {
    Store(0, std::move(a));
    Store(1, std::move(b));
    Store(2, std::move(c));
    Run();
}

}  // namespace ET
