/*
 * Boots the client. Awake applies the launch values to the shared services and then moves on to
 * AwakeApp, either at once or after a server has been confirmed on screen. AwakeApp starts a run
 * directly or, in Inner mode, opens a login gate whose success starts it. A run fetches and
 * decodes the configuration document, updates the content and enters the code modules; the frame
 * callbacks forward to the hooks of MyCodeLoader. runState decides whether the reload button may
 * begin another run. The run's coroutines carry a weak copy of `lifetime`, which tells them after
 * a wait whether the launcher still exists.
 */
#include "launcher/MyInit.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <locale>

#include "clientconfig/GameConfig.h"
#include "clientconfig/NetworkConfigPath.h"
#include "codemodules/MyCodeLoader.h"
#include "content/LarkAddressableManager.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "engine/catalog/ResourceManager.h"
#include "engine/log/Debug.h"
#include "engine/loop/FrameAwaiters.h"
#include "engine/settings/CredentialStore.h"
#include "engine/settings/Settings.h"
#include "engine/trace/TraceSpan.h"
#include "engine/ui/DebugOverlay.h"
#include "engine/ui/GameObject.h"
#include "engine/ui/Scene.h"
#include "launcher/AnalyticsHelper.h"
#include "launcher/AssetComponentConfig.h"
#include "launcher/DownloadBundleHelper.h"
#include "launcher/HotFixUpdateStrHelper.h"
#include "launcher/LoadingUI.h"
#include "launcher/PermisionGate.h"
#include "launcher/SdkDataAnalysisCustomEvent.h"
#include "launcher/SdkDataAnalysisCustomEventsHelper.h"
#include "launcher/SendErrorLogRequestTool.h"
#include "launcher/VersionConfig.h"
#include "runtime/core/Exceptions.h"
#include "runtime/services/Options.h"
#include "runtime/services/Stopwatch.h"
#include "runtime/services/ThreadSynchronizationContext.h"
#include "runtime/services/TimeHelper.h"

namespace ET {

using Events = SdkDataAnalysisCustomEvent;
using Helper = SdkDataAnalysisCustomEventsHelper;

namespace {

// An exception no code caught: C++ ends the process here, so the hook writes it with Log.Error
// before the previous handler (the default one aborts).
std::terminate_handler previousTerminate = nullptr;

// A terminate handler must not return or let an exception out, so a failure while logging is
// swallowed and abort follows in case the previous handler returns.
[[noreturn]] void LogUnhandledException() {
    // Null when the process is ended without an active exception, for example by destroying a
    // joinable std::thread; then there is nothing to log.
    if (std::exception_ptr current = std::current_exception()) {
        try {
            Log::Error(current);
        } catch (...) {
        }
    }
    if (previousTerminate) previousTerminate();
    std::abort();
}

// The hook belongs to the process, not to one launcher. A second installation would store
// LogUnhandledException as its own previous handler, and it would then call itself without end.
void InstallUnhandledExceptionHook() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    previousTerminate = std::set_terminate(&LogUnhandledException);
}

// Rethrows the stored exception to recover its type. `error` must not be null; TrackedRun passes
// the exception it has just caught.
std::string ErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return Log::ExceptionText(e);
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

MyInit::MyInit(Engine::SceneManager& scenes, Engine::GameObject& gameObject)
    : scenes(scenes), gameObject(gameObject) {}

// Undoes the registrations of Awake that capture `this` or live in process-wide state. Both tokens
// are tested first, because a launcher that was never awoken has registered nothing.
MyInit::~MyInit() {
    if (drawnOn) drawnOn->RemoveDrawer(overlayDrawer);
    if (exceptionHandler) ETTask<>::ExceptionHandler.Remove(exceptionHandler);
    // A later launcher may have taken over Instance in its own Awake; that one must stay.
    if (Instance == this) Instance = nullptr;
}

// Turns an unset loading screen into an exception instead of a null dereference; the rest of the
// class reaches the screen through here.
ET::LoadingUI& MyInit::Screen() const {
    if (!LoadingUI) throw InvalidOperationException("MyInit: no LoadingUI is set");
    return *LoadingUI;
}

// Sets up the services in an order the later steps rely on: texts and paths before a run can use
// them, the logger before the first Log call made here. A second call does nothing.
void MyInit::Awake() {
    if (awoken) return;
    ET::LoadingUI& screen = Screen();  // a launcher without its loading screen is refused before any change
    awoken = true;
    Instance = this;
    // Log receives its logger further down, at InitLog, so these notices about unusual switches go
    // through Engine::Debug.
    if (BeIgnoreCheckAddressablesUpdate)
        Engine::Debug::LogError(fmt::format(
            "注意,资源更新检查被忽略:MyInit实例中的 BeIgnoreCheckAddressablesUpdate = {0}", "True"));
    if (!BeUseSDK)
        Engine::Debug::LogError(fmt::format("注意,SDK未被开启:MyInit实例中的 BeUseSDK = {0}", "False"));
    if (BeShowNetworkPauseBtn)
        Engine::Debug::LogError(
            fmt::format("注意,网络阻断按钮被显示: MyInit实例中的 BeShowNetworkPauseBtn = {0}", "True"));
    NetworkBePause = false;
    // Numbers and dates are written and read the same on every device.
    std::locale::global(std::locale::classic());
    // GetStr throws until this has run, and StartAsync asks for strings 11 and 12. The language
    // number is a position in the resource: German, 1, selects its second entry.
    HotFixUpdateStrHelper::Instance().Init(static_cast<int32_t>(GameConfig::Instance().Language()));
    ServerConfig::ServerMode = ServerMode;
    ServerConfig::BeUseSDK = BeUseSDK;
    scenes.GetApplication().runInBackground = false;
    NetworkConfigPath::InitConfigPath(ServerMode, isAly);
    InstallUnhandledExceptionHook();
    // The context belongs to the thread that first asks for it: this, the main thread.
    static_cast<void>(ThreadSynchronizationContext::Instance());
    // The launcher has to outlast scene changes: its frame callbacks drive the game code, and its
    // destructor removes the exception handler added next.
    scenes.DontDestroyOnLoad(gameObject);
    // The JSON library maps records by member name itself: there are no converters to register.
    exceptionHandler = ETTask<>::ExceptionHandler.Add([](std::exception_ptr error) { Log::Error(error); });
    Log::InitLog(std::make_shared<TesselLogger>(logOptions));
    auto options = std::make_shared<Options>();
    options->LogLevel = static_cast<int32_t>(LogLevel);
    Options::SetInstance(options);
    // Said once, where the deployment is looked at first: without tokens the native SDK cannot tell
    // the events apart, although each is still sent and marked.
    if (!SdkDataAnalysisCustomEvent::HasTokens())
        Log::Warning(
            "No analytics tokens file is loaded (launch setting AnalyticsTokensFile): every boot event "
            "reaches the native SDK with an empty token");
    MyCodeLoader& loader = MyCodeLoader::Instance();
    loader.CodeMode = CodeMode;
    // A source installed before Awake is kept; the content system is the default when there is
    // none.
    if (!loader.BytesSource.Load) loader.BytesSource = ContentCodeBytesSource();
    // Analytics logging is off at WarningLevel alone: level 3, the default in LaunchSettings,
    // turns it on and level 4 turns it off.
    AnalyticsHelper::Instance().EnableLog(LogLevel != ET::LogLevel::WarningLevel);
    // The drawer captures `this`, so the overlay is remembered in drawnOn for the destructor to
    // remove it from. It is added whatever BeShowNetworkPauseBtn says, as the drawer tests that
    // flag itself.
    if (debugOverlay) {
        drawnOn = debugOverlay;
        overlayDrawer = debugOverlay->AddDrawer(
            [this](Engine::DebugOverlay& overlay) { DrawNetworkPauseButton(overlay); });
    }
    screen.sellectServerConfirmButton.onClick.AddListener([this] { OnServerSellectConfirm(); });
    // With server selection on, Awake ends here and OnServerSellectConfirm continues the start, so
    // no request for the configuration document goes out before a server is chosen.
    if (BeUseServerSellect) {
        screen.sellectServerGo.SetActive(true);
        return;
    }
    AwakeApp();
}

// Ignored once the app is awake, so a repeated press cannot change the server under a run that has
// begun.
void MyInit::OnServerSellectConfirm() {
    if (appAwoken) return;
    ET::LoadingUI& screen = Screen();
    screen.sellectServerGo.SetActive(false);
    // The drop-down's options stand in the order of the enumeration, so the position is the value:
    // 0 Outer, 1 Inner, 2 Debug. Choosing position 1 therefore leads AwakeApp to the login gate.
    // Reordering the options would select the wrong server.
    ServerMode = static_cast<ET::ServerMode>(screen.sellectServerDropdown.Value());
    ServerConfig::ServerMode = ServerMode;
    Log::Info(std::string_view(ServerModeName(ServerMode)));
    AwakeApp();
}

// Reached from Awake or from the server selection. The flag makes the session event, the reload
// listener and the first run or gate happen once per launcher.
void MyInit::AwakeApp() {
    if (appAwoken) return;
    appAwoken = true;
    Helper::SendByUniqueDevices(Events::SessionBegin);
    Screen().reroadButton.onClick.AddListener([this] { OnReload(); });
    if (ServerConfig::ServerMode != ET::ServerMode::Inner) {
        StartRun();
        return;
    }
    OpenGate();
}

// The port and the callbacks are set before Open shows the gate, and the button is connected last,
// when OnPermisionButton is sure to find a gate.
void MyInit::OpenGate() {
    gate = std::make_unique<PermisionGate>(Screen(), nullptr);
    gate->port = loginPort;
    gate->fetchInnerServerIp = [this] { return FetchInnerServerIp(); };
    // Hands the gate the run's task itself, where StartRun detaches it; the gate can thus wait for
    // the run and see its failure.
    gate->onPassed = [this] { return Run(); };
    gate->Open();
    Screen().permisionButton.onClick.AddListener([this] { OnPermisionButton().Coroutine(); });
}

// Gives the gate the inner server's address from the configuration document. A failed download or
// an undecodable document is logged and becomes nullopt. Nothing is kept: the run that follows a
// login fetches the document again in CheckAndLoadBundle.
ETTask<std::optional<std::string>> MyInit::FetchInnerServerIp() {
    const std::string url = NetworkConfigPath::GetNetworkPath();
    BM::DownloadResult download =
        co_await BM::DownloadBundleHelper::DownloadDataByUrl(url, nullptr, documentLimits);
    if (!download.body) {
        Engine::Debug::LogError(
            fmt::format("获取配置失败：{0},responseCode: {1}", url, download.responseCode));
        co_return std::nullopt;
    }
    std::string json;
    try {
        json = BM::DecodeConfigDocument(std::string(download.body->begin(), download.body->end())).json;
    } catch (const std::exception& e) {
        Engine::Debug::LogError(fmt::format("closed-beta login: {}", e.what()));
        co_return std::nullopt;
    }
    co_return PermisionGate::InnerServerIpOf(json);
}

ETTask<> MyInit::OnPermisionButton() {
    if (!gate) throw InvalidOperationException("MyInit: the closed-beta gate is not open");
    co_await gate->OnPermisionButton();
}

// The texts are taken by value because a coroutine's own parameters live in its frame, whereas
// references could dangle across the wait.
ETTask<bool> MyInit::GetPermisionButton(std::string account, std::string passward) {
    if (!gate) throw InvalidOperationException("MyInit: the closed-beta gate is not open");
    co_return co_await gate->GetPermisionButton(std::move(account), std::move(passward));
}

void MyInit::OnReload() {
    // Reload is what the reload panel offers: a press that reaches the handler some other way while a
    // run is under way, or after the code was entered or failed, is ignored (runs never overlap, and
    // the loader runs once per process).
    if (runState != StartRunState::ReloadOffered) return;
    ET::LoadingUI& screen = Screen();
    screen.reroadGo.SetActive(false);
    // The bar stays hidden until the new run's content update reports; OnUpdateProgerassCB shows
    // it again.
    screen.slider.SetActive(false);
    StartRun();
}

void MyInit::StartRun() {
    Run().Coroutine();
}

// A plain function, not a coroutine: the state is Running and the last run's error and reason are
// cleared before the new tasks are created. A reload press from then on is refused by OnReload.
ETTask<> MyInit::Run() {
    runState = StartRunState::Running;
    runError.clear();
    reloadReason.clear();
    return TrackedRun(StartAsync());
}

// Wraps a run to record its failure. The task is a by-value parameter, so this coroutine's frame
// owns it for as long as the run lasts.
ETTask<> MyInit::TrackedRun(ETTask<> run) {
    const std::weak_ptr<int> alive = lifetime;
    try {
        co_await run;
    } catch (...) {
        // Recorded for the host, then handed on: the caller is Coroutine(), so the failure reaches
        // ETTask's ExceptionHandler and with it Log.Error.
        std::exception_ptr error = std::current_exception();
        // The launcher may have been destroyed during the run. Its members are then left alone,
        // but the error is still passed on.
        if (!alive.expired()) {
            runState = StartRunState::Failed;
            runError = ErrorText(error);
        }
        std::rethrow_exception(error);
    }
}

// One attempt at the whole start. It ends in ReloadOffered when the content is not ready, in
// Entered when the code modules have started, and by exception otherwise, which TrackedRun turns
// into Failed.
ETTask<> MyInit::StartAsync() {
    const std::weak_ptr<int> alive = lifetime;
    ET::LoadingUI& screen = Screen();
    Engine::AsyncTraceSpan traced("boot", "Start sequence");
    Lark::LarkRuntimeDialogHelper::StartStopwatch();
    Lark::LarkRuntimeDialogHelper::BeNeedDebug = BeUseRuntimeDialogHelper;
    Lark::LarkRuntimeDialogHelper::LogAction = [](const std::string& text) {
        Log::Info(std::string_view(text));
    };
    screen.text.SetActive(true);
    screen.tipText.SetActive(true);
    screen.text.text.clear();
    screen.tipText.text = HotFixUpdateStrHelper::Instance().GetStr(11);
    Stopwatch watch;
    Log::Info("------------开始检查并初始化bundle-----------");
    const bool ok = co_await CheckAndLoadBundle();
    if (alive.expired()) co_return;
    if (!ok) {
        // ReloadOffered is the one state in which OnReload acts, so the panel and the state are
        // set together.
        screen.reroadGo.SetActive(true);
        runState = StartRunState::ReloadOffered;
        co_return;
    }
    Log::Info("------------结束检查并初始化bundle-----{0}ms------", watch.ElapsedMilliseconds());
    screen.tipText.text = HotFixUpdateStrHelper::Instance().GetStr(12);
    // Not awaited: its ten steps of 500 ms would hold the code modules back for about five
    // seconds.
    screen.PlayInitAnim().Coroutine();
    Helper::SendByUniqueDevices(Events::InitCodeStart);
    Engine::TraceRecorder::Instance().Instant("frame-wait", "Next frame before the code modules load");
    co_await Engine::NextFrame(*this);
    // The game code may invoke the action after the loading screen is gone: the callback checks.
    CloseLoadingUIAction.Add([&loading = screen.gameObject, life = screen.gameObject.Ui().Life()] {
        Engine::TraceRecorder::Instance().Instant("boot", "Loading screen closed");
        if (!life.expired()) loading.SetActive(false);
    });
    Engine::AsyncTraceSpan loading("boot", "Load and enter the code modules");
    co_await MyCodeLoader::Instance().Start();
    loading.End();
    Helper::SendByUniqueDevices(Events::InitCodeEnd);
    if (!alive.expired()) runState = StartRunState::Entered;
}

// Returns true when the code modules may be loaded. On false StartAsync offers the reload,
// provided the launcher still exists.
ETTask<bool> MyInit::CheckAndLoadBundle() {
    const std::weak_ptr<int> alive = lifetime;
    ET::LoadingUI& screen = Screen();
    Helper::SendByUniqueDevices(Events::LoadServerVersionFileStart);
    const std::string url = NetworkConfigPath::GetNetworkPath();
    Engine::AsyncTraceSpan fetch("boot", "Fetch the configuration document");
    BM::DownloadResult download =
        co_await BM::DownloadBundleHelper::DownloadDataByUrl(url, nullptr, documentLimits);
    fetch.End(download.body ? "received" : "not received");
    if (alive.expired()) co_return false;
    Lark::LarkRuntimeDialogHelper::DebugStopWatchInfo("从网络获取配置结束");
    if (!download.body) {
        Engine::Debug::LogError(
            fmt::format("获取配置失败：{0},responseCode: {1}", url, download.responseCode));
        // Not awaited, so the reload panel does not depend on the error-log server answering.
        SendErrorLogRequestTool::StartAsync(300, std::to_string(download.responseCode)).Coroutine();
        Helper::SendLoadServerVersionFileErrorCode(download.responseCode);
        screen.reroadGo.SetActive(true);
        co_return false;
    }
    Helper::SendByUniqueDevices(Events::LoadServerVersionFileEnd);
    Helper::SendByUniqueDevices(Events::DecodeServerVersionFileStart);

    const std::string body(download.body->begin(), download.body->end());
    BM::DecodedConfigDocument decoded;
    try {
        Engine::TraceSpan decoding("boot", "Decode the configuration document");
        decoded = BM::DecodeConfigDocument(body);
    } catch (const std::exception& e) {
        // A document that cannot be read is as unusable as one without its download servers: the
        // reload panel is offered, since a republished document may be fetched on the next attempt.
        Engine::Debug::LogError(e.what());
        Helper::Send(Events::DecodeServerVersionFileError);
        AnalyticsHelper::Instance().TrackEvent("DecodeServerVersionFileError");
        screen.reroadGo.SetActive(true);
        co_return false;
    }
    VersionConfigStr = decoded.json;
    // A document can decode well and still lack usable download servers. Returning false is enough
    // here, since StartAsync shows the reload panel.
    if (const std::string problem = decoded.config.DownloadServerProblem(); !problem.empty()) {
        Engine::Debug::LogError(problem);
        Helper::Send(Events::DecodeServerVersionFileError);
        AnalyticsHelper::Instance().TrackEvent("DecodeServerVersionFileError");
        co_return false;
    }
    Helper::SendByUniqueDevices(Events::DecodeServerVersionFileEnd);

    // Must precede the content update, which needs the placeholder set below: in Inner mode the
    // default catalog address "{BundleServerUrl}/catalog.json" resolves under HotFixUrlInner.
    switch (ServerMode) {
        case ET::ServerMode::Outer:
            BM::AssetComponentConfig::BundleServerUrl = decoded.config.HotFixUrlOurer;
            break;
        case ET::ServerMode::Inner:
            BM::AssetComponentConfig::BundleServerUrl = decoded.config.HotFixUrlInner;
            break;
        case ET::ServerMode::Debug:
            BM::AssetComponentConfig::BundleServerUrl = decoded.config.HotFixUrlDebug;
            break;
    }
    BM::AssetComponentConfig::DefaultBundlePackageName = "AllBundles";
    // The catalog's address names the download server through this placeholder.
    Engine::ResourceManager::Instance().SetPlaceholder("BundleServerUrl",
                                                       BM::AssetComponentConfig::BundleServerUrl);

    Helper::SendByUniqueDevices(Events::DownloadUpdateFileStart);
    screen.startUpdate = true;
    if (BeIgnoreCheckAddressablesUpdate) {
        Lark::LarkRuntimeDialogHelper::DebugStopWatchInfo("跳过资源更新");
        co_return true;
    }
    Engine::TraceRecorder::Instance().Instant("frame-wait", "Next frame before the content update");
    co_await Engine::NextFrame(*this);
    Lark::LarkRuntimeDialogHelper::DebugStopWatchInfo("开始检查资源升级");
    // The content subsystem keeps its callbacks past this run: a launcher that is gone hears nothing.
    auto report = [this, alive](Engine::AsyncOperationStatus status, float progress,
                                const std::string& message, Lark::UpdateStatusCode code) {
        if (!alive.expired()) OnUpdateProgerassCB(status, progress, message, code);
    };
    Engine::AsyncTraceSpan update("boot", "Content update");
    // The outcome does not come back from this call; it arrives through `report`, which leaves the
    // last status in loadStatus.
    co_await Lark::LarkAddressableManager::UpdateAddressablesAllAssets(report);
    update.End();
    if (alive.expired()) co_return false;
    Lark::LarkRuntimeDialogHelper::DebugStopWatchInfo("结束资源升级");
    // While this is true the screen rewrites bar and text each frame from the last report, which
    // would overwrite the init animation StartAsync plays next.
    screen.startUpdate = false;
    Engine::TraceRecorder::Instance().Instant("frame-wait", "Next frame after the content update");
    co_await Engine::NextFrame(*this);
    // Anything but Succeeded as the last reported status, an unfinished one included, counts as
    // failure and leads to the reload panel.
    co_return loadStatus == Engine::AsyncOperationStatus::Succeeded;
}

// Stores the report for the screen, which draws it in its next Update, and keeps the status
// CheckAndLoadBundle reads when the update ends.
void MyInit::OnUpdateProgerassCB(Engine::AsyncOperationStatus status, float progress,
                                 const std::string& message, Lark::UpdateStatusCode updateStatusCode) {
    ET::LoadingUI& screen = Screen();
    screen.SetUpdateMessage(progress, message, updateStatusCode);
    screen.slider.SetActive(true);
    loadStatus = status;
    // The content update has logged it; the host puts it on its failure line.
    if (status == Engine::AsyncOperationStatus::Failed)
        reloadReason =
            message.empty() ? "the content update failed" : "the content update failed: " + message;
    // The event marks the end of the download, not its success: a failed update sends it too.
    if (status == Engine::AsyncOperationStatus::Succeeded || status == Engine::AsyncOperationStatus::Failed)
        Helper::SendByUniqueDevices(Events::DownloadUpdateFileEnd);
}

// The frame time is refreshed before the hook, so code run by the hook finds this frame's value.
// Here and in the callbacks below an unset hook is skipped.
void MyInit::Update() {
    currentFrameTime = TimeHelper::ClientNow();
    if (auto& hook = MyCodeLoader::Instance().Update) hook();
}

void MyInit::LateUpdate() {
    if (auto& hook = MyCodeLoader::Instance().LateUpdate) hook();
}

void MyInit::FixedUpdate() {
    if (auto& hook = MyCodeLoader::Instance().FixUpdate) hook();
}

void MyInit::OnApplicationQuit() {
    if (auto& hook = MyCodeLoader::Instance().OnApplicationQuit) hook();
}

// The loader has a separate hook without arguments for each direction; either may be unset without
// affecting the other.
void MyInit::OnApplicationFocus(bool isFocus) {
    MyCodeLoader& loader = MyCodeLoader::Instance();
    if (isFocus) {
        if (loader.OnApplicationFocus) loader.OnApplicationFocus();
    } else if (loader.OnApplicationUnFocus) {
        loader.OnApplicationUnFocus();
    }
}

// Runs each time the overlay draws. The caption is chosen before the press is handled, so a press
// flips the flag now and the text at the next drawing.
void MyInit::DrawNetworkPauseButton(Engine::DebugOverlay& overlay) {
    if (!BeShowNetworkPauseBtn) return;
    const char* caption = NetworkBePause ? "已经阻断网络" : "网络未阻断";
    if (overlay.Button({100, 100, 300, 200}, caption, {40, "red"})) NetworkBePause = !NetworkBePause;
}

// Builds the default source of code module bytes. Neither function captures the launcher, so the
// loader may keep the source after the launcher is gone.
CodeBytesSource MyInit::ContentCodeBytesSource() {
    CodeBytesSource source;
    // `addresses` is a reference that is read again after the waits, so the caller has to keep the
    // vector alive until the task has finished.
    source.Load =
        [](const std::vector<std::string>& addresses) -> ETTask<std::vector<CodeBytesSource::Bytes>> {
        // The content system starts on first use: with the update skipped, nothing has read the
        // (cached, verified) catalog yet.
        auto& resources = Engine::ResourceManager::Instance();
        if (resources.Locators().empty()) {
            auto initialized = resources.InitializeAsync();
            co_await Lark::LarkAddressableManager::AwaitOperation(initialized);
        }
        std::vector<std::shared_ptr<Engine::TextAsset>> assets =
            co_await Lark::LarkAddressableManager::loadAssetsAsync<Engine::TextAsset>(addresses);
        std::vector<CodeBytesSource::Bytes> bytes;
        // Assets are matched to addresses by position, with null for one that did not load. If the
        // second of two is null, the exception names addresses[1] and the bytes already gathered
        // are dropped: the loader gets the full list or none.
        for (size_t i = 0; i < assets.size(); ++i) {
            if (!assets[i]) {
                std::string why = Lark::LarkAddressableManager::LoadError(addresses[i]);
                throw InvalidOperationException("code module asset " + addresses[i] + " could not be loaded" +
                                                (why.empty() ? "" : ": " + why));
            }
            bytes.push_back(assets[i]->Bytes());
        }
        co_return bytes;
    };
    // Asks about the address as a TextAsset, the same type Load requests; the bytes argument is
    // not used here.
    source.Verify = [](const std::string& address, std::span<const uint8_t>) {
        return Engine::ResourceManager::Instance().VerifiedContentProblem(address,
                                                                          Engine::TextAsset::TypeName);
    };
    return source;
}

}  // namespace ET
