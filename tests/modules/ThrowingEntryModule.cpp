// A game code module whose entry point fails: "ET.MyEntry.Start" installs one frame hook, then throws.
// The loader tests load it as a real shared library to show that such a failure ends only the
// loader's awaitable, never the frame loop or the process.

#include "codemodules/MyCodeLoader.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Module.h"

namespace ET {

class MyEntry final : public Object {
public:
    static void Start() {
        MyCodeLoader::Instance().Update = [] {};
        throw InvalidOperationException("the test module's entry point fails");
    }
};

namespace {

void RegisterTypes(ModuleBuilder& types) {
    types.Add<MyEntry>();
    types.AddStaticMethod<MyEntry, &MyEntry::Start>("Start");
}

// Found by the loader's name search as the model-view module.
constexpr ModuleInfo Info{"Throwing.Tessel.ModelView", &RegisterTypes};

}  // namespace

}  // namespace ET

extern "C" const ET::ModuleInfo* TesselModuleInfo() {
    return &ET::Info;
}
