#pragma once
// The address of a game server host as the closed-beta login reaches it: an IP address and a port.
//
// A host text that contains "com" is a name: it is looked up through Engine::NameResolver::Current()
// and the first address returned is used. Any other text must be a literal IPv4 or IPv6 address.
// Failures (a name that does not resolve, a text that is not an address, a port outside 0..65535)
// raise std::runtime_error with a text naming the host. Main thread only (resolving may block).

#include <cstdint>
#include <string>
#include <string_view>

namespace ET {

class NetworkHelper {
public:
    // "ADDRESS:PORT", an IPv6 address in brackets ("[::1]:3001").
    [[nodiscard]] static std::string GetRealIp(std::string_view address, int32_t port);
};

}  // namespace ET
