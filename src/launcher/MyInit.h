#pragma once
// The launcher: the behaviour of the start scene's launcher object, the first of the client's own
// code the engine runs. It holds the launch settings (public fields, defaults those of a fresh
// launcher), prepares the process once when created (Awake: culture, error hooks, main-thread
// context, log, options, code mode, analytics logging), then lets a tester choose the server
// environment, opens the closed-beta gate (Inner) or runs the start sequence, and afterwards relays
// the frame, fixed-step, focus and quit callbacks to the hooks the game code installed in
// MyCodeLoader. It also draws the network-block button on the debug overlay for testers.
//
// The start sequence (StartAsync) fetches and decodes the configuration document, writes the bundle
// settings, runs the content update with its progress on the loading screen (CheckAndLoadBundle,
// OnUpdateProgerassCB), then loads and enters the code modules. A run ends with the code modules
// entered, or with the reload panel shown; the reload button starts a fresh run.
//
// Runs nobody awaits (the start sequence started by AwakeApp, the gate's login, a reload) report a
// failure through ETTask's ExceptionHandler, to which start-up adds Log.Error; the launcher also
// records the outcome of its last run (RunState, RunError) for the host.
//
// Ownership: the launcher object owns the behaviour; LoadingUI and the debug overlay are not owned
// and must outlive it (the host makes them so). `Instance` is the launcher that ran Awake, until it
// goes. Destroying the launcher while a run waits ends the run without touching it. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "clientconfig/MyInitState.h"
#include "clientconfig/ServerConfig.h"
#include "codemodules/CodeBytesSource.h"
#include "codemodules/CodeMode.h"
#include "content/UpdateStatusCode.h"
#include "engine/catalog/AsyncOperation.h"
#include "engine/loop/Behaviour.h"
#include "launcher/DownloadBundleHelper.h"
#include "launcher/TesselLogger.h"
#include "runtime/core/Action.h"
#include "runtime/core/Log.h"
#include "runtime/task/ETTask.h"

namespace Engine {
class DebugOverlay;
class GameObject;
class SceneManager;
}  // namespace Engine

namespace ET {

class LoadingUI;
class PermisionGate;

class MyInit : public Engine::Behaviour, public MyInitState {
public:
    // The launcher of `gameObject`, an object of `scenes` (which keeps it across scene loads).
    MyInit(Engine::SceneManager& scenes, Engine::GameObject& gameObject);
    ~MyInit() override;
    MyInit(const MyInit&) = delete;
    MyInit& operator=(const MyInit&) = delete;

    // The launcher that ran Awake; null before, and once it is gone.
    static inline MyInit* Instance = nullptr;
    // The client clock (TimeHelper::ClientNow), sampled at the start of every frame.
    static inline int64_t currentFrameTime = 0;
    // Hides the loading screen: the start sequence adds to it, the game code invokes it once its first
    // screen is up.
    static inline Multicast<> CloseLoadingUIAction;

    // Launch settings.
    ET::CodeMode CodeMode = ET::CodeMode::Builtin;
    ET::LoadingUI* LoadingUI = nullptr;
    ET::ServerMode ServerMode = ET::ServerMode::Outer;
    bool BeUseSDK = true;
    bool BeUseRuntimeDialogHelper = true;
    bool BeUseServerSellect = false;
    bool BeIgnoreCheckAddressablesUpdate = false;
    bool BeShowNetworkPauseBtn = false;
    ET::LogLevel LogLevel = ET::LogLevel::InfoLevel;
    bool isAly = false;
    bool BeUseDedbugTool = true;

    // The tester's network-blocked flag: cleared at start-up, toggled by the debug button, read by
    // the code modules. Not a launch setting.
    bool NetworkBePause = false;

    // Set by the host: the overlay the network-block button is drawn on (null: none), and the port of
    // the closed-beta login service.
    Engine::DebugOverlay* debugOverlay = nullptr;
    int32_t loginPort = 3001;
    // Set by the host: where the log writer installed at start-up writes besides the engine log.
    TesselLogger::Options logOptions;
    // Set by the host: the time-out and size limit of each attempt to fetch the configuration
    // document, in the start sequence and in the closed-beta gate alike.
    BM::DownloadLimits documentLimits;

    // The status of the content update's last report; None until one arrives.
    Engine::AsyncOperationStatus loadStatus = Engine::AsyncOperationStatus::None;

    // The creation callback: start-up, once (a second call does nothing). The host calls it once the
    // launch settings are in place, before the first frame.
    void Awake();
    // The boot event, the reload button, then the start sequence or the closed-beta gate. Runs once.
    void AwakeApp();

    // One run of the start sequence.
    ETTask<> StartAsync();
    // Document and content update; true when the content is ready.
    ETTask<bool> CheckAndLoadBundle();
    void OnUpdateProgerassCB(Engine::AsyncOperationStatus status, float progress, const std::string& message,
                             Lark::UpdateStatusCode updateStatusCode);
    // The closed-beta gate's login button and check (Inner environment, once the gate is open).
    ETTask<> OnPermisionButton();
    ETTask<bool> GetPermisionButton(std::string account, std::string passward);

    // Frame relays.
    void Update() override;
    void LateUpdate() override;
    void FixedUpdate() override;
    void OnApplicationQuit() override;
    void OnApplicationFocus(bool isFocus) override;

    // Where the outcome of the last run stands.
    enum class StartRunState {
        NotStarted,     // no run yet (server selection, the gate)
        Running,        // a run is under way
        ReloadOffered,  // the run ended with the reload panel
        Entered,        // the code modules have been entered
        Failed,         // the run ended with an error (RunError says which)
    };
    [[nodiscard]] StartRunState RunState() const noexcept { return runState; }
    [[nodiscard]] const std::string& RunError() const noexcept { return runError; }
    // Why the last run offered the reload panel, when the content update said why (its Failed
    // report's message); empty otherwise.
    [[nodiscard]] const std::string& ReloadReason() const noexcept { return reloadReason; }
    [[nodiscard]] bool HasAwoken() const noexcept { return awoken; }
    [[nodiscard]] PermisionGate* Gate() const noexcept { return gate.get(); }

    // The code-module bytes of Interpreted mode, taken from the content: Load lists raw byte assets
    // through the asset manager in address order, Verify passes only bytes from a signed catalog's
    // bundles with a valid hash.
    [[nodiscard]] static CodeBytesSource ContentCodeBytesSource();

private:
    ET::LoadingUI& Screen() const;
    void OnServerSellectConfirm();
    void OnReload();
    void OpenGate();
    // Starts a run nobody awaits, recording its outcome.
    void StartRun();
    // Starts a run, recording its outcome; the task ends with the run (the gate awaits it).
    ETTask<> Run();
    ETTask<> TrackedRun(ETTask<> run);
    ETTask<std::optional<std::string>> FetchInnerServerIp();
    void DrawNetworkPauseButton(Engine::DebugOverlay& overlay);

    Engine::SceneManager& scenes;
    Engine::GameObject& gameObject;
    bool awoken = false;
    bool appAwoken = false;
    StartRunState runState = StartRunState::NotStarted;
    std::string runError;
    std::string reloadReason;
    std::unique_ptr<PermisionGate> gate;
    int overlayDrawer = 0;
    Engine::DebugOverlay* drawnOn = nullptr;
    Multicast<std::exception_ptr>::Handle exceptionHandler = 0;
    // Frame waits are tied to this object; the download and the content update are not, so a run
    // checks this token after them and ends when the launcher is gone.
    std::shared_ptr<int> lifetime = std::make_shared<int>(0);
};

}  // namespace ET
