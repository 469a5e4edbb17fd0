#pragma once
// Turns SIGINT (Ctrl-C) and SIGTERM into an orderly quit while an instance lives: the handler only
// records the signal, and the Application running the current frame takes it at the frame's end and
// quits (OnApplicationQuit, settings saved and closed), so Run returns. A second signal before the
// first is taken ends the process at once, the signal's default way, for a frame that never ends.
//
// Application::Run makes one for its duration; a host driving RunFrame itself makes its own.
// Instances nest: the outermost installs the handlers and restores the previous ones when it goes.
// Main thread only (the handler itself is async-signal-safe).

namespace Engine {

class QuitSignals {
public:
    QuitSignals();
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // True once after a signal arrived; taking it clears it.
    static bool TakeRequest() noexcept;
};

}  // namespace Engine
