#pragma once
// Relays text messages from the host application into the hot-fix view module: each message goes to
// the static method "Listening" of "ET.ListeningJavaMessgae" in the module filed under
// "Tessel.HotfixView.dll". A message that arrives before that module is loaded fails (the failure is
// raised to the caller) and is lost. Main thread only.

#include <string>

#include "engine/loop/Behaviour.h"

namespace ET {

class ListenJavaCall final : public Engine::Behaviour {
public:
    void Listening(const std::string& args);
};

}  // namespace ET
