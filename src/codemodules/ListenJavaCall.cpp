#include "codemodules/ListenJavaCall.h"

#include "codemodules/ModuleStaticMethod.h"
#include "codemodules/MyCodeLoader.h"

namespace ET {

void ListenJavaCall::Listening(const std::string& args) {
    const Module& module = MyCodeLoader::Instance().HotFixAssembly("Tessel.HotfixView.dll");
    ModuleStaticMethod method(module, "ET.ListeningJavaMessgae", "Listening");
    method.Run(args);
}

}  // namespace ET
