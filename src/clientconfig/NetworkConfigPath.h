#pragma once
// Where the remote configuration document of each server environment lies.
//
// Three candidate addresses are made when the class is first used, each ending in a cache-busting
// query "?v" followed directly by a random number (one number per address, drawn once per process),
// so every process start requests the document under a new address while every fetch within one
// process uses the same one. InitConfigPath picks the address of the configured environment;
// GetNetworkPath hands it out (empty until then).
//
// The hosts are deployment settings: SetHosts installs them (from the launch settings) before
// InitConfigPath runs; the defaults point at the local demo server. Main thread only.

#include <string>

#include "clientconfig/ServerConfig.h"
#include "nlohmann/json.hpp"

namespace ET {

// The hosts of the configuration documents, as the launch settings give them. Hosts are written
// as "name" or "name:port"; the scheme is "https://" in every deployment, "http://" for a plain local
// server.
struct NetworkHosts {
    std::string Scheme = "https://";
    // The development storage host, serving the documents of the internal and development servers.
    std::string DevelopmentStorageHost = "127.0.0.1:8443";
    // The release download host, serving the document of the public servers.
    std::string ReleaseDownloadHost = "127.0.0.1:8443";
};
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(NetworkHosts, Scheme, DevelopmentStorageHost,
                                                ReleaseDownloadHost)

class NetworkConfigPath {
public:
    NetworkConfigPath() = delete;

    // scheme + development host + "/Kelvane/Rampart/DebugConfig/config.json?v" + R1
    static const std::string& configPath();
    // scheme + development host + "/Kelvane/Rampart/DebugConfig/config_aly.json?v" + R2
    static const std::string& alyConfigPath();
    // scheme + release host + "/Rampart/config.json?v" + R3
    static const std::string& releaseConfigPath();
    // The chosen address; empty until InitConfigPath chooses.
    static const std::string& realNetworkPath();

    // Outer: releaseConfigPath; Inner: alyConfigPath when isAly, else configPath; Debug: configPath;
    // any other value leaves the choice as it was.
    static void InitConfigPath(ET::ServerMode serverMode, bool isAly);
    static const std::string& GetNetworkPath() { return realNetworkPath(); }

    // Rebuilds the three addresses on other hosts, keeping their numbers. Throws ArgumentException
    // for a scheme other than "https://" or "http://" or a host that is empty or holds anything but
    // letters, digits and ".-:[]" (a host must not reach into the path or the query), and
    // InvalidOperationException once InitConfigPath has chosen: the address is fixed from then on.
    static void SetHosts(const NetworkHosts& hosts);
    [[nodiscard]] static const NetworkHosts& Hosts();

    // Forgets the choice and the hosts and draws new numbers, as a new process would (tests, and a
    // host that boots the client a second time).
    static void Reset();
};

}  // namespace ET
