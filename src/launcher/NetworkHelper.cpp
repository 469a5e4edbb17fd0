/*
 * Turns a host text and a port into the address text used for the login. GetRealIp resolves the
 * text when it takes it for a name, then passes the result through LiteralFamily, so a looked-up
 * address meets the same test as a literal one.
 */
#include "launcher/NetworkHelper.h"

#include <arpa/inet.h>

#include <fmt/format.h>

#include <stdexcept>

#include "engine/device/NameResolver.h"

namespace ET {

namespace {

// 4 for a literal IPv4 address, 6 for IPv6, 0 otherwise.
int LiteralFamily(const std::string& text) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms inet_pton writes; only its
    // return value is used.
    unsigned char buffer[16];
    if (inet_pton(AF_INET, text.c_str(), buffer) == 1) return 4;
    if (inet_pton(AF_INET6, text.c_str(), buffer) == 1) return 6;
    return 0;
}

}  // namespace

std::string NetworkHelper::GetRealIp(std::string_view address, int32_t port) {
    if (port < 0 || port > 65535) throw std::runtime_error(fmt::format("Port out of range: {}", port));
    std::string ip;
    if (address.find("com") != std::string_view::npos) {
        auto resolved = Engine::NameResolver::Current()->Resolve(address);
        if (resolved.addresses.empty())
            throw std::runtime_error(fmt::format("Cannot resolve host '{}': {}", address, resolved.error));
        ip = resolved.addresses.front();
    } else {
        ip = std::string(address);
    }
    switch (LiteralFamily(ip)) {
        case 4:
            return fmt::format("{}:{}", ip, port);
        case 6:
            // The brackets keep the port's colon apart from those inside the address.
            return fmt::format("[{}]:{}", ip, port);
        default:
            throw std::runtime_error(fmt::format("Not an IP address: '{}'", ip));
    }
}

}  // namespace ET
