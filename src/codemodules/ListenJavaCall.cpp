/*
 * Subscribes to host messages for one object name and forwards each text to a static method of the
 * hot-fix view module.
 */
#include "codemodules/ListenJavaCall.h"

#include "codemodules/ModuleStaticMethod.h"
#include "codemodules/MyCodeLoader.h"
#include "engine/device/HostMessages.h"

namespace ET {

ListenJavaCall::ListenJavaCall(std::string objectName)
    : ticket(Engine::HostMessages::Listen(std::move(objectName),
                                          [this](const std::string& message) { Listening(message); })) {}

// The callback holds `this`, so the subscription has to end with the object.
ListenJavaCall::~ListenJavaCall() {
    Engine::HostMessages::StopListening(ticket);
}

void ListenJavaCall::Listening(const std::string& args) {
    // Looked up anew for each message, so the listener can be created before the module is filed.
    const Module& module = MyCodeLoader::Instance().HotFixAssembly("Tessel.HotfixView.dll");
    ModuleStaticMethod method(module, "ET.ListeningJavaMessgae", "Listening");
    method.Run(args);
}

}  // namespace ET
