/*
 * Builds three candidate addresses from the hosts and random query numbers, and records which one
 * the server mode selects. One PathState, made by the first call that needs it, backs the
 * accessors. SetHosts may rebuild the candidates only before InitConfigPath has chosen, because
 * the choice is a copy that a rebuild would not update. Reset replaces the whole state and so
 * opens that order again.
 */
#include "clientconfig/NetworkConfigPath.h"

#include <cstdint>
#include <limits>
#include <random>

#include "runtime/core/Exceptions.h"

namespace ET {

namespace {

struct PathState {
    NetworkHosts hosts;
    std::string r1, r2, r3;
    std::string configPath, alyConfigPath, releaseConfigPath, realNetworkPath;
    bool chosen = false;
};

// A non-negative number below 2^31 - 1 from a generator of its own, freshly seeded.
std::string RandomQueryNumber() {
    std::random_device seed;
    std::mt19937 generator(seed());
    // Both bounds are inclusive, so the largest number drawn is 2147483646.
    std::uniform_int_distribution<int32_t> below(0, std::numeric_limits<int32_t>::max() - 1);
    return std::to_string(below(generator));
}

// Reads only the hosts and the stored numbers, so calling it again after a host change keeps each
// query as it was. It leaves realNetworkPath alone.
void BuildPaths(PathState& state) {
    const NetworkHosts& h = state.hosts;
    state.configPath =
        h.Scheme + h.DevelopmentStorageHost + "/Kelvane/Rampart/DebugConfig/config.json?v" + state.r1;
    state.alyConfigPath =
        h.Scheme + h.DevelopmentStorageHost + "/Kelvane/Rampart/DebugConfig/config_aly.json?v" + state.r2;
    state.releaseConfigPath = h.Scheme + h.ReleaseDownloadHost + "/Rampart/config.json?v" + state.r3;
}

PathState MakeState() {
    PathState state;
    state.r1 = RandomQueryNumber();
    state.r2 = RandomQueryNumber();
    state.r3 = RandomQueryNumber();
    BuildPaths(state);
    return state;
}

// The accessors return references into this one object. Reset assigns over it, so a reference
// obtained earlier stays valid but then reads the new text.
PathState& State() {
    static PathState state = MakeState();
    return state;
}

// Accepts characters from a fixed ASCII list: "demo:8443" passes, while "demo/x" throws at the
// slash.
void CheckHost(const std::string& name, const std::string& host) {
    if (host.empty()) throw ArgumentException("NetworkHosts." + name + " is empty");
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok) throw ArgumentException("NetworkHosts." + name + " is not a host: \"" + host + "\"");
    }
}

}  // namespace

const std::string& NetworkConfigPath::configPath() {
    return State().configPath;
}

const std::string& NetworkConfigPath::alyConfigPath() {
    return State().alyConfigPath;
}

const std::string& NetworkConfigPath::releaseConfigPath() {
    return State().releaseConfigPath;
}

const std::string& NetworkConfigPath::realNetworkPath() {
    return State().realNetworkPath;
}

void NetworkConfigPath::InitConfigPath(ET::ServerMode serverMode, bool isAly) {
    PathState& state = State();
    switch (serverMode) {
        case ET::ServerMode::Outer:
            state.realNetworkPath = state.releaseConfigPath;
            break;
        case ET::ServerMode::Inner:
            state.realNetworkPath = isAly ? state.alyConfigPath : state.configPath;
            break;
        case ET::ServerMode::Debug:
            state.realNetworkPath = state.configPath;
            break;
        default:
            // Returning here skips setting `chosen`, so an unknown mode alone does not lock the
            // hosts.
            return;
    }
    state.chosen = true;
}

// All checks come before the first assignment, so a call that throws leaves the hosts and
// addresses unchanged.
void NetworkConfigPath::SetHosts(const NetworkHosts& hosts) {
    if (hosts.Scheme != "https://" && hosts.Scheme != "http://") {
        throw ArgumentException("NetworkHosts.Scheme must be \"https://\" or \"http://\", not \"" +
                                hosts.Scheme + "\"");
    }
    CheckHost("DevelopmentStorageHost", hosts.DevelopmentStorageHost);
    CheckHost("ReleaseDownloadHost", hosts.ReleaseDownloadHost);
    PathState& state = State();
    if (state.chosen) {
        throw InvalidOperationException(
            "NetworkConfigPath.SetHosts after InitConfigPath: the configuration address is already fixed");
    }
    state.hosts = hosts;
    BuildPaths(state);
}

const NetworkHosts& NetworkConfigPath::Hosts() {
    return State().hosts;
}

void NetworkConfigPath::Reset() {
    State() = MakeState();
}

}  // namespace ET
