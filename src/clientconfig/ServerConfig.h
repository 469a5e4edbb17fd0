#pragma once
// The server environment in force and the SDK switch, shared by the launcher, the analytics helpers
// and the game modules. The launcher sets both at start-up; the tester's server selection may change
// `ServerMode` later. Main thread only.

#include <cstdint>
#include <string_view>

namespace ET {

enum class ServerMode : int32_t {
    Outer = 0,  // the public release servers
    Inner = 1,  // the internal test servers, behind the closed-beta gate
    Debug = 2,  // the development servers
};

// "Outer", "Inner", "Debug", or the empty text for a value that is not a member.
[[nodiscard]] std::string_view ServerModeName(ET::ServerMode mode) noexcept;

class ServerConfig {
public:
    ServerConfig() = delete;

    static ET::ServerMode ServerMode;
    static bool BeUseSDK;
};

}  // namespace ET
