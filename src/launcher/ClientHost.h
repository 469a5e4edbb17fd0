#pragma once
// The client host: boots the client in this process the way the engine would on a phone, and runs
// its frame loop. It applies the deployment settings (data folder, hosts, keys, trusted certificate,
// service ports, analytics), makes the start scene with the launcher object (MyInit) and the loading
// screen object (LoadingUI) from the launch settings, draws the loading screen through a terminal
// view, and relays the frame, fixed-step, focus and quit callbacks until the application quits.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/loop/Behaviour.h"
#include "engine/ui/TerminalIo.h"
#include "launcher/LaunchSettings.h"

namespace Engine {
class DebugOverlay;
class GameObject;
class SceneManager;
class TerminalView;
}  // namespace Engine

namespace ET {

class LoadingUI;
class MyInit;

struct ClientRunOptions {
    // Where the loading screen is drawn and keys are read; null: nowhere.
    Engine::TerminalIo* terminal = nullptr;
    // Frames per second of the real clock.
    int32_t frameRate = 60;
};

// Boots and runs until the application quits. Returns the process exit code: 0 after an orderly
// quit; 1 when the start sequence failed and nobody can act on it (the reload panel shown on a
// terminal that is not interactive, or a run that ended with an error), with the reason logged.
int RunClient(const LaunchSettings& settings, const ClientRunOptions& options = {});

// One boot of the client on the current Engine::Application: what RunClient runs, open for tests to
// drive frame by frame on a manual clock.
//
// The constructor brings the process to the state a fresh process has (a host may boot the client a
// second time in one process), applies the deployment settings and makes the start scene: the
// launcher object (MyInit) and the loading-screen object (LoadingUI, and the terminal view when a
// terminal is given), both kept across scene loads, and the debug overlay, which the host owns. Settings that
// cannot be applied (a module folder without the modules, a bad tokens file, a bad key) throw
// std::invalid_argument naming the setting. Boot() runs the launcher's start-up; until then its
// fields and the code-module loader may still be adjusted.
//
// Every frame the host watches the start sequence: a run that ended with an error, or the reload
// panel shown where nobody can press it (no terminal, or one that is not interactive), quits the
// application with exit code 1 and the reason on the error log, once the requests still in flight
// (the error report) have ended or QuitGraceMs of frame time have passed. Quitting saves the settings (the
// Application does so at the end of the quit frame).
//
// The host must outlive no Application it runs on; it is not to be destroyed inside a frame. Main
// thread only.
class ClientHost {
public:
    // How long, at most, a failed boot waits for its requests in flight (the error report) to end
    // before it quits.
    static constexpr int64_t QuitGraceMs = 5000;

    explicit ClientHost(const LaunchSettings& settings, const ClientRunOptions& options = {});
    ~ClientHost();
    ClientHost(const ClientHost&) = delete;
    ClientHost& operator=(const ClientHost&) = delete;

    // The launcher's start-up (MyInit::Awake); once.
    void Boot();

    [[nodiscard]] MyInit& Launcher() const noexcept { return *launcher; }
    [[nodiscard]] ET::LoadingUI& LoadingScreen() const noexcept { return *loading; }
    [[nodiscard]] Engine::DebugOverlay& Overlay() const noexcept { return *overlay; }
    [[nodiscard]] Engine::SceneManager& Scenes() const noexcept { return *scenes; }
    [[nodiscard]] Engine::TerminalView* View() const noexcept { return view; }

    // The exit code once the host decided one (nullopt while the client runs on): 1 for a failed start
    // sequence nobody can act on, after an orderly quit the code the game quit with (0 unless it asked for
    // another).
    [[nodiscard]] std::optional<int> ExitCode() const;
    // Why the host quits with 1; empty otherwise.
    [[nodiscard]] const std::string& FailureReason() const noexcept { return failure; }

private:
    class Watch final : public Engine::Behaviour {
    public:
        explicit Watch(ClientHost& host) : host(host) {}
        void LateUpdate() override { host.Check(); }

    private:
        ClientHost& host;
    };

    void Apply(const LaunchSettings& settings);
    void Check();

    ClientRunOptions options;
    std::unique_ptr<Engine::DebugOverlay> overlayOwner;
    std::unique_ptr<Engine::SceneManager> scenes;
    Engine::GameObject* launcherObject = nullptr;
    Engine::GameObject* loadingObject = nullptr;
    MyInit* launcher = nullptr;
    ET::LoadingUI* loading = nullptr;
    Engine::DebugOverlay* overlay = nullptr;
    Engine::TerminalView* view = nullptr;
    std::string failure;
    bool failed = false;
    int64_t quitDeadlineMs = 0;
    Watch watch{*this};
};

}  // namespace ET
