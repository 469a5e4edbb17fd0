/*
 * Boots the client in this process and turns the outcome of its start sequence into an exit code.
 * The constructor clears what an earlier boot left in static stores, writes the launch settings
 * into those same stores, and only then builds the scene objects that read them. Boot starts the
 * launcher; from then on Check runs in each frame's late update through `watch`, records a failure
 * once and quits after a grace time. RunClient joins these steps and reads the exit code before it
 * destroys the host.
 */
#include "launcher/ClientHost.h"

#include <fmt/format.h>

#include <exception>
#include <filesystem>
#include <stdexcept>

#include "clientconfig/GameConfig.h"
#include "clientconfig/MyInitState.h"
#include "clientconfig/NetworkConfigPath.h"
#include "codemodules/CodeModuleLoader.h"
#include "codemodules/MyCodeLoader.h"
#include "content/BundleCipherSettings.h"
#include "content/LarkAddressableManager.h"
#include "content/LarkAddressableTypes.h"
#include "engine/catalog/ResourceManager.h"
#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/loop/QuitSignals.h"
#include "engine/settings/CredentialStore.h"
#include "engine/settings/Settings.h"
#include "engine/ui/DebugOverlay.h"
#include "engine/ui/GameObject.h"
#include "engine/ui/Scene.h"
#include "engine/ui/TerminalView.h"
#include "engine/web/WebRequest.h"
#include "engine/web/WebRequestEngine.h"
#include "launcher/AnalyticsHelper.h"
#include "launcher/CryptoHelper.h"
#include "launcher/LoadingUI.h"
#include "launcher/MyInit.h"
#include "launcher/SdkDataAnalysisCustomEvent.h"
#include "launcher/SendErrorLogRequestTool.h"

namespace ET {

namespace {

// File names without their extension. Apply loads them in this order, so "Tessel.Model" becomes
// Tessel.Model.so in BuiltinModulesFolder and comes first.
constexpr const char* GameModuleNames[] = {"Tessel.Model", "Tessel.ModelView", "Tessel.Hotfix",
                                           "Tessel.HotfixView"};

// Gives setting errors one form, such as "launch setting LogLevel: must be 1 to 4". It does not
// return, so callers need no else branch after it.
[[noreturn]] void Invalid(const std::string& setting, const std::string& why) {
    throw std::invalid_argument(fmt::format("launch setting {}: {}", setting, why));
}

// Runs `apply`, naming `setting` in what it throws.
template <class Apply>
void Checked(const std::string& setting, Apply&& apply) {
    try {
        apply();
    } catch (const std::exception& e) {
        // Only the text of the original exception survives; its type becomes
        // std::invalid_argument, the one type the constructor promises for a bad setting.
        Invalid(setting, e.what());
    }
}

// What a new process starts with: a host that boots a second time in one process must not find the
// first boot's loader, catalogs, documents or stores.
void FreshProcessState() {
    MyCodeLoader::SetInstance(nullptr);
    GameConfig::SetInstance(nullptr);
    AnalyticsHelper::SetInstance(nullptr);
    MyInitState::VersionConfigStr.clear();
    SdkDataAnalysisCustomEvent::ClearTokens();
    MyInit::CloseLoadingUIAction.Clear();
    NetworkConfigPath::Reset();
    Lark::LarkAddressableManager::ResetState();
    Engine::ResourceManager::Instance().Reset();
}

}  // namespace

// The reset has to come before Apply: run afterwards, it would drop the new loader with its
// LogicFolder and the resource settings just written. When Apply throws, no scene exists yet and
// the destructor does not run, but static settings written up to that point stay.
ClientHost::ClientHost(const LaunchSettings& settings, const ClientRunOptions& options) : options(options) {
    FreshProcessState();
    Apply(settings);

    Engine::Application& application = Engine::Application::Current();
    // The overlay outlives the launcher that draws on it; it draws before the terminal view shows it.
    overlayOwner = std::make_unique<Engine::DebugOverlay>();
    // A plain pointer for the accessors and the launcher; `overlayOwner` keeps the object alive as
    // long as the host.
    overlay = overlayOwner.get();
    application.Add(*overlay);
    scenes = std::make_unique<Engine::SceneManager>("Start", application);
    // The launcher first: its start-up runs before the loading screen starts.
    launcherObject = &scenes->CreateObject("MyInit");
    // The scene manager owns the objects and their behaviours. The plain pointers kept here are
    // good only until `scenes` is reset in the destructor.
    launcher = &launcherObject->AddBehaviour<MyInit>(*scenes, *launcherObject);
    loadingObject = &scenes->CreateObject("LoadingUI");
    loading = &loadingObject->AddBehaviour<ET::LoadingUI>(*loadingObject);
    scenes->DontDestroyOnLoad(*loadingObject);
    if (options.terminal)
        view = &loadingObject->AddBehaviour<Engine::TerminalView>(loadingObject->Ui(), *options.terminal,
                                                                  overlay);
    // Registration does more than deliver LateUpdate: the destructor, ExitCode and Check all find
    // the application through `watch.RegisteredWith()`.
    application.Add(watch);

    MyInit& init = *launcher;
    init.LoadingUI = loading;
    init.debugOverlay = overlay;
    init.loginPort = settings.LoginPort;
    init.documentLimits = {.TimeoutSeconds = settings.ConfigDocumentTimeout,
                           .MaxBodyBytes = settings.MaxConfigDocumentBytes};
    // A person at the terminal sees the loading screen there: with a log file to take the lines, the
    // console log is off so that they do not overdraw it; without one nothing is switched off.
    init.logOptions.LogFile = settings.LogFile;
    // False only when a log file is set and the terminal is interactive. With a log file and a
    // null terminal the right-hand side is !(false), so the console log stays on.
    init.logOptions.Console =
        settings.LogFile.empty() || !(options.terminal && options.terminal->Interactive());
    init.CodeMode = settings.CodeMode;
    init.ServerMode = settings.ServerMode;
    init.BeUseSDK = settings.BeUseSDK;
    init.BeUseRuntimeDialogHelper = settings.BeUseRuntimeDialogHelper;
    init.BeUseServerSellect = settings.BeUseServerSellect;
    init.BeIgnoreCheckAddressablesUpdate = settings.BeIgnoreCheckAddressablesUpdate;
    init.BeShowNetworkPauseBtn = settings.BeShowNetworkPauseBtn;
    // Apply has already refused values outside 1 to 4, so the cast gets a number in that range.
    init.LogLevel = static_cast<ET::LogLevel>(settings.LogLevel);
    init.isAly = settings.isAly;
    init.BeUseDedbugTool = settings.BeUseDedbugTool;
}

ClientHost::~ClientHost() {
    // `watch` is a member of this host, so the application must let go of it before the host's
    // memory goes.
    if (auto* application = watch.RegisteredWith()) application->Remove(watch);
    // The game code may still hold the action: nothing it calls may reach the screen that goes now.
    MyInit::CloseLoadingUIAction.Clear();
    // Destroys the launcher and the loading screen while the overlay they point to still exists;
    // `overlayOwner` is released later, with the other members.
    scenes.reset();
}

// Writes the settings in sequence and throws at the first one that cannot be applied. Nothing is
// rolled back, so a caller that catches the error must not assume the earlier settings are
// unchanged.
void ClientHost::Apply(const LaunchSettings& settings) {
    if (settings.LogLevel < 1 || settings.LogLevel > 4) Invalid("LogLevel", "must be 1 to 4");
    if (!settings.DataFolder.empty()) Engine::Device::SetPersistentDataPath(settings.DataFolder);
    // The stores open again in the data folder in force now.
    Engine::Settings::SetCurrent(nullptr);
    Engine::CredentialStore::SetCurrent(nullptr);

    Checked("Hosts", [&] { NetworkConfigPath::SetHosts(settings.Hosts); });
    Checked("ConfigDocumentKey", [&] {
        // Called for an empty key too, which clears the key of an earlier boot. Without that,
        // LoadAesKeyFromEnvironment would do nothing, since it acts only when no key is set. A key
        // in the settings therefore wins over the environment variable.
        BM::CryptoHelper::SetAesKey(settings.ConfigDocumentKey);
        if (settings.ConfigDocumentKey.empty()) BM::CryptoHelper::LoadAesKeyFromEnvironment();
    });
    if (!BM::CryptoHelper::HasAesKey())
        Invalid("ConfigDocumentKey", "not set, and TESSEL_CONFIG_AES_KEY is not set either");
    if (!settings.CaFile.empty() && !std::filesystem::is_regular_file(settings.CaFile))
        Invalid("CaFile", "no such file: " + settings.CaFile.string());
    Engine::WebRequest::SetDefaultCaFile(settings.CaFile.string());

    auto& resources = Engine::ResourceManager::Instance();
    Lark::InstallLarkContent(resources);
    resources.Settings.RemoteCatalogUrl = settings.RemoteCatalogUrl;
    // A key given as a flag is checked here; one from a settings file was checked when it loaded.
    Checked("CatalogPublicKey", [&] {
        resources.Settings.CatalogPublicKey = LaunchSettings::CatalogPublicKeyOf(settings.CatalogPublicKey);
    });
    Lark::BundleCipherSettings ciphers;
    // An empty setting leaves the value the struct starts with, so one cipher setting can be given
    // without the other two.
    if (!settings.BundleAESKey.empty()) ciphers.AESKey = settings.BundleAESKey;
    if (!settings.BundleSeekPassword.empty()) ciphers.SeekPassword = settings.BundleSeekPassword;
    if (!settings.BundleSeekSalt.empty()) ciphers.SeekSalt = settings.BundleSeekSalt;
    Checked("BundleAESKey, BundleSeekPassword, BundleSeekSalt",
            [&] { Lark::BundleCipherSettings::SetCurrent(ciphers); });

    for (const auto& [name, host] : settings.ErrorLogHosts) {
        std::optional<ServerMode> mode;
        for (ServerMode candidate : {ServerMode::Outer, ServerMode::Inner, ServerMode::Debug})
            if (ServerModeName(candidate) == name) mode = candidate;
        // `mode` is still empty when the name matched none of the three candidates; a misspelt
        // environment stops the boot instead of being skipped.
        if (!mode) Invalid("ErrorLogHosts", "unknown server environment \"" + name + "\"");
        SendErrorLogRequestTool::SetErrorLogHost(*mode, host);
    }
    SendErrorLogRequestTool::ErrorLogPort = settings.ErrorLogPort;

    if (!settings.AnalyticsTokensFile.empty()) {
        // LoadTokens reports a problem through the returned text, not by throwing, so it is tested
        // here and not run through Checked.
        std::string error = SdkDataAnalysisCustomEvent::LoadTokens(settings.AnalyticsTokensFile);
        if (!error.empty()) Invalid("AnalyticsTokensFile", error);
    }
    Engine::AnalyticsSdkOptions analytics;
    analytics.ServerUrl = settings.AnalyticsEndpoint;
    AnalyticsHelper::Configure(analytics);
    // Configure affects only an instance made later. Dropping the current one makes the next use
    // build it with these options.
    AnalyticsHelper::SetInstance(nullptr);

    if (!settings.BuiltinModulesFolder.empty()) {
        for (const char* name : GameModuleNames) {
            auto path = settings.BuiltinModulesFolder / (std::string(name) + ".so");
            try {
                // A module that fails to load ends the boot, but those added before it in the loop
                // stay registered.
                CodeModuleLoader::AddBuiltin(CodeModuleLoader::LoadFromPath(path));
            } catch (const std::exception& e) {
                Invalid("BuiltinModulesFolder", e.what());
            }
        }
    }
    MyCodeLoader::Instance().LogicFolder = settings.LogicFolder;
}

void ClientHost::Boot() {
    launcher->Awake();
}

// A recorded failure is tested first, so the answer is 1 already during the grace time, before the
// application quits. It must also win afterwards, because Check calls Quit without passing a code.
std::optional<int> ClientHost::ExitCode() const {
    if (failed) return 1;
    if (auto* application = watch.RegisteredWith(); application && application->IsQuitting())
        return application->ExitCode();
    return std::nullopt;
}

// Works in two phases. Until a failure is seen it inspects the launcher's run state; once `failed`
// is set it only waits for the moment to quit.
void ClientHost::Check() {
    if (failed) {
        // Lets what the failed run sent without waiting (the error report) reach its server first.
        const bool settled = Engine::WebRequestEngine::Instance().InFlightCount() == 0;
        // Whichever comes first ends the wait: no requests left in flight, or the deadline. The
        // inner test avoids a second Quit when the application is already quitting.
        if (settled || Engine::Clock::Current().MonotonicMs() >= quitDeadlineMs) {
            if (auto* application = watch.RegisteredWith(); application && !application->IsQuitting())
                application->Quit();
        }
        return;
    }
    const MyInit& init = *launcher;
    if (init.RunState() == MyInit::StartRunState::Failed) {
        failure = "the start sequence ended with an error: " + init.RunError();
    } else if (init.RunState() == MyInit::StartRunState::ReloadOffered &&
               !(options.terminal && options.terminal->Interactive())) {
        failure = "the start sequence failed and nobody can press reload on this terminal";
        if (!init.ReloadReason().empty()) failure += " (" + init.ReloadReason() + ")";
    } else {
        // Any other state, including a reload panel on an interactive terminal, lets the client
        // run on.
        return;
    }
    failed = true;
    // A failure seen at 12,000 ms quits at 17,000 ms at the latest. As `failed` is now set, later
    // frames take the branch above, so the deadline is not pushed back and the reason is logged
    // once.
    quitDeadlineMs = Engine::Clock::Current().MonotonicMs() + QuitGraceMs;
    Engine::Debug::LogError(failure);
}

int RunClient(const LaunchSettings& settings, const ClientRunOptions& options) {
    std::unique_ptr<ClientHost> host;
    try {
        host = std::make_unique<ClientHost>(settings, options);
        host->Boot();
    } catch (const std::exception& e) {
        // Covers bad settings as well as exceptions out of Awake. The frame loop has not started,
        // so there is no grace time and 1 is returned directly.
        Engine::Debug::LogError(fmt::format("The client cannot boot: {}", e.what()));
        return 1;
    }
    Engine::Application::Current().Run(options.frameRate);
    // Has to be read before `host.reset()`, which destroys the state ExitCode looks at. The
    // fallback 0 applies when the loop returned without a failure or a quitting application.
    const int code = host->ExitCode().value_or(0);
    host.reset();
    return code;
}

}  // namespace ET
