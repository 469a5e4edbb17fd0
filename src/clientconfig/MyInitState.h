#pragma once
// The launcher's static state that the client settings read: the decrypted remote configuration
// document. It lives here, below both the tables and the launcher, so that GameConfig can read what
// the start sequence writes without depending on the launcher. The launcher's `MyInit` derives from
// this class, so the field is reached as `MyInit::VersionConfigStr` as well.
//
// Main thread only.

#include <string>

namespace ET {

class MyInitState {
public:
    // The decrypted configuration document (JSON text); empty until the start sequence has decoded
    // it. Read once by GameConfig::GameVersionConfig().
    static std::string VersionConfigStr;
};

}  // namespace ET
