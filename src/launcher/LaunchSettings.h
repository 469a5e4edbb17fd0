#pragma once
// The launch settings of the client host: the launcher object's values (what a freshly created
// launcher holds is the default of each) and the deployment values a desktop host needs in place of
// a built application (data folder, hosts, keys, trusted certificates, service ports, analytics
// tokens, module folders).
//
// A launch-settings file is one JSON object whose keys are the field names below, letter for letter;
// every key is optional. CodeMode and ServerMode take their names ("Interpreted", "Debug") or their
// numbers. A key the settings do not know, or a value of the wrong type or outside its
// range, is an error naming the file and the key: a typo never boots a client silently configured
// otherwise. Hosts (of "Hosts" and "ErrorLogHosts") hold only letters, digits and ".-:[]", so that
// none reaches into the path or query of an address; the scheme is "https://" or "http://". Relative
// paths in a file are taken beside the file. Command-line flags of the client host are applied on top
// of the file.
//
// Secrets (ConfigDocumentKey, the bundle cipher keys) come from the file or the environment and are
// never logged.

#include <filesystem>
#include <map>
#include <string>

#include "clientconfig/NetworkConfigPath.h"
#include "clientconfig/ServerConfig.h"
#include "codemodules/CodeMode.h"
#include "nlohmann/json.hpp"

namespace ET {

struct LaunchSettings {
    // The launcher's own values.
    ET::CodeMode CodeMode = ET::CodeMode::Builtin;
    ET::ServerMode ServerMode = ET::ServerMode::Outer;
    bool BeUseSDK = true;
    bool BeUseRuntimeDialogHelper = true;
    bool BeUseServerSellect = false;
    bool BeIgnoreCheckAddressablesUpdate = false;
    bool BeShowNetworkPauseBtn = false;
    int32_t LogLevel = 3;  // TraceLevel 1 .. WarningLevel 4
    bool isAly = false;
    bool BeUseDedbugTool = true;

    // Deployment.
    // The device's persistent data folder; empty: the platform default.
    std::filesystem::path DataFolder;
    // The hosts of the configuration documents.
    NetworkHosts Hosts;
    // AES_KEY of the configuration document (16 ASCII letters or digits); empty: the environment
    // variable TESSEL_CONFIG_AES_KEY.
    std::string ConfigDocumentKey;
    // One more certificate authority trusted for HTTPS (a private deployment, the demo server).
    std::filesystem::path CaFile;
    // The remote catalog; "{BundleServerUrl}" is the download server of the configuration document.
    std::string RemoteCatalogUrl = "{BundleServerUrl}/catalog.json";
    // Ed25519 public key the remote catalog must verify with: the Base64 that tessel-content keygen
    // prints, 64 hex digits, PEM text, or the path of a key file (the .pub keygen writes), which
    // loading replaces by the file's text. Checked when the settings load.
    std::string CatalogPublicKey;
    // The bundle cipher settings (JSON keys "BundleAESKey", "BundleSeekPassword", "BundleSeekSalt").
    std::string BundleAESKey;
    std::string BundleSeekPassword;
    std::string BundleSeekSalt;
    // Error-log host of each server environment ("Outer", "Inner", "Debug"), and the port of the
    // error-log and login services.
    std::map<std::string, std::string> ErrorLogHosts;
    // Each attempt to fetch the configuration document (in the start sequence and in the
    // closed-beta gate) ends after this many seconds, and takes at most this many body bytes.
    int32_t ConfigDocumentTimeout = 15;
    int32_t MaxConfigDocumentBytes = 1 << 20;
    int32_t ErrorLogPort = 3001;
    int32_t LoginPort = 3001;
    // The analytics tokens (a JSON object from event name to token) and an optional endpoint that
    // receives the analytics events in batches.
    std::filesystem::path AnalyticsTokensFile;
    std::string AnalyticsEndpoint;
    // Builtin mode: the game's code modules linked into the host, loaded from this folder at start.
    std::filesystem::path BuiltinModulesFolder;
    // Reload mode: the build output folder LoadLogic reads.
    std::filesystem::path LogicFolder = "./Temp/Bin/Debug";
    // Where the log is written besides the engine's console log; empty: console only. With an
    // interactive loading screen the console log is off and the log goes only here.
    std::filesystem::path LogFile;

    // The settings of `json`, over the defaults; throws std::invalid_argument naming the key at fault
    // (prefixed by `origin`, the file name, when given).
    [[nodiscard]] static LaunchSettings FromJson(const nlohmann::json& json, const std::string& origin = {});
    // The settings of the file at `path`; throws std::invalid_argument naming the file (and for a
    // syntax error only its line and column: nothing of the text, which holds keys).
    [[nodiscard]] static LaunchSettings Load(const std::filesystem::path& path);
    // The key that a CatalogPublicKey value names: the value itself when it is a key, else the text
    // of the key file at that path (relative to `folder` when one is given); empty stays empty.
    // Throws std::invalid_argument saying what is wrong; the value is quoted only when it reads as a
    // path (a slash, or ".pub" or ".pem" at its end).
    [[nodiscard]] static std::string CatalogPublicKeyOf(const std::string& value,
                                                        const std::filesystem::path& folder = {});
};

}  // namespace ET
