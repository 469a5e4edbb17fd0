/*
 * Reads keys from and writes text to a pair of file descriptors. The constructor decides once
 * whether both are terminals and, if so, changes the input's settings, which the destructor puts
 * back. Write() and ReadAvailable() repeat calls that a signal interrupted.
 */
#include "engine/ui/TerminalIo.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>

namespace Engine {

FdTerminalIo::FdTerminalIo(int inputFd, int outputFd)
    : inputFd(inputFd), outputFd(outputFd), interactive(::isatty(inputFd) == 1 && ::isatty(outputFd) == 1) {
    if (!interactive || ::tcgetattr(inputFd, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // A read returns as soon as one byte is there, with no timer.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    restore = ::tcsetattr(inputFd, TCSANOW, &raw) == 0;
}

FdTerminalIo::~FdTerminalIo() {
    if (restore) ::tcsetattr(inputFd, TCSANOW, &saved);
}

void FdTerminalIo::Write(std::string_view text) {
    if (closed) return;
    // A reader that went away (`tessel demo | head`) must not end the process with SIGPIPE: block
    // it while writing, and take the one the failed write raised before unblocking.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pendingBefore;
    sigpending(&pendingBefore);
    // A SIGPIPE that was pending before this write belongs to someone else and must stay pending.
    const bool alreadyPending = sigismember(&pendingBefore, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    while (!text.empty()) {
        const ssize_t written = ::write(outputFd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A broken pipe is final and silences later writes; after another error the rest of
            // this text is dropped, but the next call tries again.
            closed = written < 0 && errno == EPIPE;
            break;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    if (closed && !alreadyPending) {
        // With a zero timeout the wait takes the pending signal or returns at once.
        const timespec now{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::string FdTerminalIo::ReadAvailable() {
    std::string bytes;
    if (!interactive) return bytes;
    for (;;) {
        // The zero timeout keeps this from blocking: read() is reached when poll() reports input,
        // and the loop ends when nothing is left.
        pollfd ready{inputFd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 0);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0 || (ready.revents & POLLIN) == 0) return bytes;
        char buffer[1024];
        const ssize_t got = ::read(inputFd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

}  // namespace Engine
