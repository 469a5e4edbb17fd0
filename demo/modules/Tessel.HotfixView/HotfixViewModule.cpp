// The hot-fix view module of the demo game, with the relay of the host's messages.

#include <string>

#include "runtime/core/Log.h"
#include "runtime/core/Module.h"

namespace ET {

class ListeningJavaMessgae final : public Object {
public:
    static void Listening(const std::string& message) { Log::Info("host message: {0}", message); }
};

namespace {

void RegisterTypes(ModuleBuilder& types) {
    // host messages
    types.Add<ListeningJavaMessgae>();
    types.AddStaticMethod<ListeningJavaMessgae, &ListeningJavaMessgae::Listening>("Listening");
}

constexpr ModuleInfo Info{"Tessel.HotfixView", &RegisterTypes};

}  // namespace

}  // namespace ET

extern "C" const ET::ModuleInfo* TesselModuleInfo() {
    return &ET::Info;
}
