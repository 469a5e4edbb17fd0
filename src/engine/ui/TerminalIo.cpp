#include "engine/ui/TerminalIo.h"

#include <poll.h>

#include <cerrno>

namespace Engine {

FdTerminalIo::FdTerminalIo(int inputFd, int outputFd)
    : inputFd(inputFd), outputFd(outputFd), interactive(::isatty(inputFd) == 1 && ::isatty(outputFd) == 1) {
    if (!interactive || ::tcgetattr(inputFd, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    restore = ::tcsetattr(inputFd, TCSANOW, &raw) == 0;
}

FdTerminalIo::~FdTerminalIo() {
    if (restore) ::tcsetattr(inputFd, TCSANOW, &saved);
}

void FdTerminalIo::Write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(outputFd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(static_cast<size_t>(written));
    }
}

std::string FdTerminalIo::ReadAvailable() {
    std::string bytes;
    if (!interactive) return bytes;
    for (;;) {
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
