/*
 * Defines the two shared settings with their initial values, Outer and no SDK, and maps a server
 * mode to its literal name.
 */
#include "clientconfig/ServerConfig.h"

namespace ET {

ET::ServerMode ServerConfig::ServerMode = ET::ServerMode::Outer;
bool ServerConfig::BeUseSDK = false;

std::string_view ServerModeName(ET::ServerMode mode) noexcept {
    switch (mode) {
        case ET::ServerMode::Outer:
            return "Outer";
        case ET::ServerMode::Inner:
            return "Inner";
        case ET::ServerMode::Debug:
            return "Debug";
    }
    return {};
}

}  // namespace ET
