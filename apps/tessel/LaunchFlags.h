#pragma once
// The launch settings as command-line flags. Every field of ET::LaunchSettings has one flag named
// exactly like its key in a launch-settings file ("--CodeMode Interpreted", "--BeUseSDK false",
// "--Hosts.ReleaseDownloadHost cdn.example.com", "--ErrorLogHosts Outer=logs.example.com", repeated
// for each environment). Apply() writes the flags that were given over settings read from a file
// (or the defaults), and leaves every other field as it was.
//
//   Tessel::LaunchFlags flags;
//   flags.Add(*boot);                 // before parsing
//   ...parse...
//   flags.Apply(settings);            // after LaunchSettings::Load
//
// Secrets given as flags are visible to other users in the process list: --help says so and points
// at the settings file and TESSEL_CONFIG_AES_KEY instead. Not thread-safe.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "launcher/LaunchSettings.h"

namespace Tessel {

class LaunchFlags {
public:
    // Adds the flags to `app`, in a group of their own; the object must outlive parsing.
    void Add(CLI::App& app);
    // Writes the given flags over `settings`; throws std::invalid_argument for an --ErrorLogHosts
    // value that is not ENV=HOST.
    void Apply(ET::LaunchSettings& settings) const;

private:
    std::optional<ET::CodeMode> CodeMode;
    std::optional<ET::ServerMode> ServerMode;
    std::optional<bool> BeUseSDK;
    std::optional<bool> BeUseRuntimeDialogHelper;
    std::optional<bool> BeUseServerSellect;
    std::optional<bool> BeIgnoreCheckAddressablesUpdate;
    std::optional<bool> BeShowNetworkPauseBtn;
    std::optional<int32_t> LogLevel;
    std::optional<bool> isAly;
    std::optional<bool> BeUseDedbugTool;
    std::optional<std::string> DataFolder;
    std::optional<std::string> Scheme;
    std::optional<std::string> DevelopmentStorageHost;
    std::optional<std::string> ReleaseDownloadHost;
    std::optional<std::string> ConfigDocumentKey;
    std::optional<std::string> CaFile;
    std::optional<std::string> RemoteCatalogUrl;
    std::optional<std::string> CatalogPublicKey;
    std::optional<std::string> BundleAESKey;
    std::optional<std::string> BundleSeekPassword;
    std::optional<std::string> BundleSeekSalt;
    std::vector<std::string> ErrorLogHosts;
    std::optional<int32_t> ConfigDocumentTimeout;
    std::optional<int32_t> MaxConfigDocumentBytes;
    std::optional<int32_t> ErrorLogPort;
    std::optional<int32_t> LoginPort;
    std::optional<std::string> AnalyticsTokensFile;
    std::optional<std::string> AnalyticsEndpoint;
    std::optional<std::string> BuiltinModulesFolder;
    std::optional<std::string> LogicFolder;
    std::optional<std::string> LogFile;
};

}  // namespace Tessel
