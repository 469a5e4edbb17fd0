/*
 * Turns command-line flags into overrides for the launch settings. Add binds each flag to a member
 * of the object, parsing fills the members whose flags were given, and Apply copies just those
 * into the settings, so an absent flag never resets a value that came from a file. The order is
 * therefore Add, parse, Apply, on the same object. Values are checked during parsing, except the
 * ENV=HOST entries, which Apply checks itself.
 */
#include "LaunchFlags.h"

#include <stdexcept>

namespace Tessel {

namespace {

// Each mode is listed under its name and under a digit, and there is no entry for 2. The digits
// are plain text keys, not taken from the enum, so a new mode needs both entries here as well as a
// change to the option text and help in Add.
const std::map<std::string, ET::CodeMode> CodeModes{{"Builtin", ET::CodeMode::Builtin},
                                                    {"Reload", ET::CodeMode::Reload},
                                                    {"Interpreted", ET::CodeMode::Interpreted},
                                                    {"1", ET::CodeMode::Builtin},
                                                    {"3", ET::CodeMode::Reload},
                                                    {"4", ET::CodeMode::Interpreted}};
// Apply spells out the same three names when it checks --ErrorLogHosts, so a new environment has
// to be added there too.
const std::map<std::string, ET::ServerMode> ServerModes{
    {"Outer", ET::ServerMode::Outer}, {"Inner", ET::ServerMode::Inner}, {"Debug", ET::ServerMode::Debug},
    {"0", ET::ServerMode::Outer},     {"1", ET::ServerMode::Inner},     {"2", ET::ServerMode::Debug}};

// Tests whether the flag was given, not what it holds: "--BeUseSDK false" is a present value and
// overwrites true. T is deduced from both arguments, so the flag and the field must have exactly
// the same type.
template <class T>
void Set(const std::optional<T>& flag, T& field) {
    if (flag) field = *flag;
}

// Serves string flags whose settings field is a path. The template cannot match there, because T
// would have to be both string and path.
void Set(const std::optional<std::string>& flag, std::filesystem::path& field) {
    if (flag) field = *flag;
}

}  // namespace

// The parser keeps references to the members, so the object must stay where it is until parsing
// ends; a copy made after Add would not receive the parsed values.
void LaunchFlags::Add(CLI::App& app) {
    const std::string launcher = "Launch settings (the launcher's own values)";
    const std::string deployment = "Launch settings (deployment)";
    // The transformer runs during parsing, swaps a known key for its enum value and rejects
    // unknown text. The option text replaces the value list that help would otherwise generate
    // from the map, so the two must be kept in step.
    app.add_option("--CodeMode", CodeMode,
                   "How the game modules are obtained: Builtin (linked into the host), Reload (the logic "
                   "build folder) or Interpreted (downloaded bytes); default Builtin")
        ->transform(CLI::CheckedTransformer(CodeModes))
        ->option_text("Builtin|Reload|Interpreted (or 1|3|4)")
        ->group(launcher);
    app.add_option(
           "--ServerMode", ServerMode,
           "Server environment: Outer (public), Inner (internal test, behind the closed-beta gate) or "
           "Debug (development); default Outer")
        ->transform(CLI::CheckedTransformer(ServerModes))
        ->option_text("Outer|Inner|Debug (or 0|1|2)")
        ->group(launcher);
    // The switches are options that take a value rather than bare flags, so that false can be
    // given explicitly and can override a true from the settings file.
    app.add_option("--BeUseSDK", BeUseSDK,
                   "Send boot analytics through the analytics SDK (true/false; default true)")
        ->group(launcher);
    app.add_option("--BeUseRuntimeDialogHelper", BeUseRuntimeDialogHelper,
                   "Write the content subsystem's timed progress log (true/false; default true)")
        ->group(launcher);
    app.add_option("--BeUseServerSellect", BeUseServerSellect,
                   "Let a tester choose the server environment on the loading screen first (default false)")
        ->group(launcher);
    app.add_option("--BeIgnoreCheckAddressablesUpdate", BeIgnoreCheckAddressablesUpdate,
                   "Skip the content update and boot with what is on the device (default false)")
        ->group(launcher);
    app.add_option("--BeShowNetworkPauseBtn", BeShowNetworkPauseBtn,
                   "Show the network pause button of the debug overlay (default false)")
        ->group(launcher);
    // Both bounds are inclusive, so 0 and 5 are refused. The check sees just a value given on the
    // command line, not one already in the settings.
    app.add_option("--LogLevel", LogLevel,
                   "Lowest level logged: 1 trace, 2 debug, 3 info, 4 warning (default 3)")
        ->check(CLI::Range(1, 4))
        ->group(launcher);
    app.add_option("--isAly", isAly,
                   "Inner environment: use the alternative configuration document (default false)")
        ->group(launcher);
    app.add_option("--BeUseDedbugTool", BeUseDedbugTool, "Offer the in-game debug tool (default true)")
        ->group(launcher);

    app.add_option("--DataFolder", DataFolder,
                   "The device's persistent data folder: settings, downloaded bundles (default: the per-user "
                   "data folder, or $TESSEL_DATA_DIR)")
        ->group(deployment);
    // The match is exact and includes the "://": "https" alone is refused.
    app.add_option("--Hosts.Scheme", Scheme,
                   "Scheme of the configuration document hosts: https:// or http:// (default https://)")
        ->check(CLI::IsMember({"https://", "http://"}))
        ->group(deployment);
    app.add_option(
           "--Hosts.DevelopmentStorageHost", DevelopmentStorageHost,
           "Host[:port] serving the documents of the Inner and Debug environments (default 127.0.0.1:8443)")
        ->group(deployment);
    app.add_option("--Hosts.ReleaseDownloadHost", ReleaseDownloadHost,
                   "Host[:port] serving the document of the Outer environment (default 127.0.0.1:8443)")
        ->group(deployment);
    app.add_option("--ConfigDocumentKey", ConfigDocumentKey,
                   "AES key of the configuration document (16 letters or digits). Visible in the process "
                   "list: prefer the settings file or TESSEL_CONFIG_AES_KEY")
        ->group(deployment);
    app.add_option("--CaFile", CaFile, "One more certificate authority (PEM) trusted for HTTPS")
        ->group(deployment);
    // The placeholder is not expanded here; Apply passes the text on as typed.
    app.add_option("--RemoteCatalogUrl", RemoteCatalogUrl,
                   "The remote catalog; {BundleServerUrl} is the document's download server (default "
                   "{BundleServerUrl}/catalog.json)")
        ->group(deployment);
    // The accepted forms are not told apart here: whichever is given reaches the settings as the
    // same string.
    app.add_option("--CatalogPublicKey", CatalogPublicKey,
                   "Ed25519 public key the remote catalog must verify with: the Base64 that tessel-content "
                   "keygen prints, 64 hex digits, PEM text, or the path of its .pub file")
        ->group(deployment);
    app.add_option("--BundleAESKey", BundleAESKey,
                   "Key of the AESStreamProcessor bundle cipher (16 characters). Visible in the process list")
        ->group(deployment);
    app.add_option("--BundleSeekPassword", BundleSeekPassword,
                   "Password of the seekable bundle cipher. Visible in the process list")
        ->group(deployment);
    app.add_option("--BundleSeekSalt", BundleSeekSalt, "Salt of the seekable bundle cipher (32 hex digits)")
        ->group(deployment);
    // Bound to a vector, so repeated flags collect in the order given.
    app.add_option("--ErrorLogHosts", ErrorLogHosts,
                   "Error-log host of one environment, as ENV=HOST (Outer, Inner, Debug); repeat for each")
        ->group(deployment);
    app.add_option("--ConfigDocumentTimeout", ConfigDocumentTimeout,
                   "Seconds each attempt to fetch the configuration document may take (default 15)")
        ->check(CLI::Range(1, 3600))
        ->group(deployment);
    // The upper bound, 1 << 30, is 1073741824 and still fits the int32_t member.
    app.add_option("--MaxConfigDocumentBytes", MaxConfigDocumentBytes,
                   "Most bytes accepted for the configuration document (default 1048576)")
        ->check(CLI::Range(1024, 1 << 30))
        ->group(deployment);
    // Port 0 is refused, so this flag cannot ask for "any free port".
    app.add_option("--ErrorLogPort", ErrorLogPort, "Port of the error-log service (default 3001)")
        ->check(CLI::Range(1, 65535))
        ->group(deployment);
    app.add_option("--LoginPort", LoginPort, "Port of the closed-beta login service (default 3001)")
        ->check(CLI::Range(1, 65535))
        ->group(deployment);
    app.add_option("--AnalyticsTokensFile", AnalyticsTokensFile,
                   "JSON object from analytics event name to token")
        ->group(deployment);
    app.add_option("--AnalyticsEndpoint", AnalyticsEndpoint,
                   "URL that receives the analytics events in batches")
        ->group(deployment);
    // Accepted whatever --CodeMode says; nothing here ties the folder flags to their mode.
    app.add_option("--BuiltinModulesFolder", BuiltinModulesFolder,
                   "Builtin mode: the folder of the game's code modules (.so) loaded at start")
        ->group(deployment);
    app.add_option("--LogicFolder", LogicFolder,
                   "Reload mode: the build output folder LoadLogic reads (default ./Temp/Bin/Debug)")
        ->group(deployment);
    app.add_option("--LogFile", LogFile,
                   "Also write the log here (with an interactive loading screen, only here)")
        ->group(deployment);
}

// Fields are written one after another, so when a bad --ErrorLogHosts entry throws, those above
// the loop have already changed. A caller that catches the exception should not go on with these
// settings.
void LaunchFlags::Apply(ET::LaunchSettings& settings) const {
    Set(CodeMode, settings.CodeMode);
    Set(ServerMode, settings.ServerMode);
    Set(BeUseSDK, settings.BeUseSDK);
    Set(BeUseRuntimeDialogHelper, settings.BeUseRuntimeDialogHelper);
    Set(BeUseServerSellect, settings.BeUseServerSellect);
    Set(BeIgnoreCheckAddressablesUpdate, settings.BeIgnoreCheckAddressablesUpdate);
    Set(BeShowNetworkPauseBtn, settings.BeShowNetworkPauseBtn);
    Set(LogLevel, settings.LogLevel);
    Set(isAly, settings.isAly);
    Set(BeUseDedbugTool, settings.BeUseDedbugTool);
    Set(DataFolder, settings.DataFolder);
    Set(Scheme, settings.Hosts.Scheme);
    Set(DevelopmentStorageHost, settings.Hosts.DevelopmentStorageHost);
    Set(ReleaseDownloadHost, settings.Hosts.ReleaseDownloadHost);
    Set(ConfigDocumentKey, settings.ConfigDocumentKey);
    Set(CaFile, settings.CaFile);
    Set(RemoteCatalogUrl, settings.RemoteCatalogUrl);
    Set(CatalogPublicKey, settings.CatalogPublicKey);
    Set(BundleAESKey, settings.BundleAESKey);
    Set(BundleSeekPassword, settings.BundleSeekPassword);
    Set(BundleSeekSalt, settings.BundleSeekSalt);
    // Merges by environment: one that is not named keeps its host from the settings, and when one
    // is named twice the later entry wins.
    for (const std::string& entry : ErrorLogHosts) {
        // Splits at the first '=', so the host part may itself contain one.
        size_t equals = entry.find('=');
        // Without an '=' this takes the whole entry, which the check below then refuses.
        std::string environment = entry.substr(0, equals);
        // For "Outer=", equals is 5 and the size is 6, so the empty host is refused. The names are
        // case-sensitive: "outer=logs" fails as well.
        if (equals == std::string::npos || equals + 1 == entry.size() ||
            (environment != "Outer" && environment != "Inner" && environment != "Debug")) {
            throw std::invalid_argument("--ErrorLogHosts \"" + entry +
                                        "\": expected ENV=HOST with ENV one of Outer, Inner, Debug");
        }
        // For "Outer=logs", equals is 5 and the text from index 6, "logs", becomes the host.
        settings.ErrorLogHosts[environment] = entry.substr(equals + 1);
    }
    // The numeric values from here on were range-checked during parsing, so they are copied
    // without another test.
    Set(ConfigDocumentTimeout, settings.ConfigDocumentTimeout);
    Set(MaxConfigDocumentBytes, settings.MaxConfigDocumentBytes);
    Set(ErrorLogPort, settings.ErrorLogPort);
    Set(LoginPort, settings.LoginPort);
    Set(AnalyticsTokensFile, settings.AnalyticsTokensFile);
    Set(AnalyticsEndpoint, settings.AnalyticsEndpoint);
    Set(BuiltinModulesFolder, settings.BuiltinModulesFolder);
    Set(LogicFolder, settings.LogicFolder);
    Set(LogFile, settings.LogFile);
}

}  // namespace Tessel
