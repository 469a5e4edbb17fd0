#include "engine/loop/QuitSignals.h"

#include <signal.h>

#include <atomic>
#include <iterator>

namespace Engine {

namespace {

constexpr int Signals[] = {SIGINT, SIGTERM};

// The signal waiting to be taken, or 0. Lock-free, so the handler may touch it.
std::atomic<int> pendingSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

int installed = 0;
struct sigaction previous[std::size(Signals)];

extern "C" void OnQuitSignal(int signal) {
    if (pendingSignal.exchange(signal) == 0) return;
    // Asked twice: the frame is stuck or the user insists.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

}  // namespace

QuitSignals::QuitSignals() {
    if (installed++ > 0) return;
    pendingSignal = 0;
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &action, &previous[i]);
}

QuitSignals::~QuitSignals() {
    if (--installed > 0) return;
    for (size_t i = 0; i < std::size(Signals); ++i)
        ::sigaction(Signals[i], &previous[i], nullptr);
    // A signal nobody took belongs to the loop that is gone.
    pendingSignal = 0;
}

bool QuitSignals::TakeRequest() noexcept {
    return pendingSignal.exchange(0) != 0;
}

}  // namespace Engine
