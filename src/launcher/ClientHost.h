#pragma once
// The client host: boots the client in this process the way the engine would on a phone, and runs
// its frame loop. It applies the deployment settings (data folder, hosts, keys, trusted certificate,
// service ports, analytics), makes the start scene with the launcher object (MyInit) and the loading
// screen object (LoadingUI) from the launch settings, draws the loading screen through a terminal
// view, and relays the frame, fixed-step, focus and quit callbacks until the application quits.

#include <cstdint>

#include "engine/ui/TerminalIo.h"
#include "launcher/LaunchSettings.h"

namespace ET {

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

}  // namespace ET
