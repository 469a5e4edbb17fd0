#pragma once
// Relays text messages from the host application into the hot-fix view module: each message goes to
// the static method "Listening" of "ET.ListeningJavaMessgae" in the module filed under
// "Tessel.HotfixView.dll". A message that arrives before that module is loaded fails (the failure is
// raised to the caller, the engine's message delivery logs it) and is lost.
//
// While it exists, the component listens to the host's messages for the object name it was given
// (Engine::HostMessages). Main thread only.

#include <cstdint>
#include <string>

#include "engine/loop/Behaviour.h"

namespace ET {

class ListenJavaCall final : public Engine::Behaviour {
public:
    // The object name the host addresses its messages to.
    static constexpr const char* ObjectName = "ListenJavaCall";

    explicit ListenJavaCall(std::string objectName = ObjectName);
    ~ListenJavaCall() override;
    ListenJavaCall(const ListenJavaCall&) = delete;
    ListenJavaCall& operator=(const ListenJavaCall&) = delete;

    void Listening(const std::string& args);

private:
    uint64_t ticket;
};

}  // namespace ET
