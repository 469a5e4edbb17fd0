#pragma once
// The invoker of a static method of a loaded module, found by its type's full name and its own name.
// It keeps the method and an argument array sized to the method's parameter count; Run(a), Run(a, b)
// and Run(a, b, c) store their arguments in positions 0, 1 and 2 first, then call the method.
//
// Construction fails with KeyNotFoundException when the module has no type of that name or the type
// no static method of that name. Running with an argument of the wrong type, or leaving one out,
// fails with ArgumentException; storing more arguments than the method takes fails with
// ArgumentOutOfRangeException. What the method throws passes through. A run started from inside the
// method (a relay that calls itself) works on a copy of the arguments and leaves the stored ones
// alone, since the running call still reads them. Main thread only.

#include <initializer_list>
#include <string>

#include "codemodules/IStaticMethod.h"
#include "runtime/core/Module.h"

namespace ET {

class ModuleStaticMethod final : public IStaticMethod {
public:
    ModuleStaticMethod(const Module& assembly, const std::string& typeName, const std::string& methodName);

    void Run() override;
    void Run(std::any a) override;
    void Run(std::any a, std::any b) override;
    void Run(std::any a, std::any b, std::any c) override;

    [[nodiscard]] size_t ParameterCount() const { return method->parameterCount; }

private:
    void Store(size_t index, std::any value);
    void Invoke(std::initializer_list<std::any*> arguments);

    const StaticMethod* method;
    MethodArguments param;
    // True while the method runs on `param`.
    bool running = false;
};

}  // namespace ET
