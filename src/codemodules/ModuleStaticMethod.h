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

#include <any>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>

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

    // The same for arguments of their own types, as callers of the invoker itself pass them: an
    // argument whose stored slot already holds a value of its type is assigned there, so a method run
    // again and again (a relay of texts) allocates nothing once its stored arguments are large enough.
    // A run from inside the method, or with more arguments than it takes, goes the std::any way.
    template <class... A>
    requires(sizeof...(A) >= 1 && sizeof...(A) <= 3 &&
             (!std::is_same_v<std::decay_t<A>, std::any> && ...)) void Run(A&&... arguments) {
        if (running || sizeof...(A) > param.size()) {
            Run(std::any(std::forward<A>(arguments))...);
            return;
        }
        size_t index = 0;
        (Assign(param[index++], std::forward<A>(arguments)), ...);
        InvokeStored();
    }

    [[nodiscard]] size_t ParameterCount() const { return method->parameterCount; }

private:
    template <class A>
    static void Assign(std::any& slot, A&& argument) {
        if (auto* stored = std::any_cast<std::decay_t<A>>(&slot)) {
            *stored = std::forward<A>(argument);
        } else {
            slot = std::forward<A>(argument);
        }
    }
    void Store(size_t index, std::any value);
    void Invoke(std::initializer_list<std::any*> arguments);
    // Runs the method on the stored arguments, marking it running meanwhile.
    void InvokeStored();

    const StaticMethod* method;
    MethodArguments param;
    // True while the method runs on `param`.
    bool running = false;
};

}  // namespace ET
