#pragma once
// Where a TerminalView writes and what it reads: the seam between the view and the process's
// terminal, so that tests can give it a pipe, a pseudo-terminal or a string.
//
// FdTerminalIo is the real one on two file descriptors (standard input and output by default). It is
// interactive when both are terminals: then, while it lives, the input terminal reads key by key
// without echo (typed passwords never appear); the terminal's own signal keys still work (Ctrl-C
// quits the frame loop through its signal handling). Its settings are restored when it goes.
//
// Main thread only.

#include <string>
#include <string_view>

#include <termios.h>
#include <unistd.h>

namespace Engine {

class TerminalIo {
public:
    virtual ~TerminalIo() = default;
    // Whether a person is at the terminal: keys can be read and the screen redrawn in place.
    [[nodiscard]] virtual bool Interactive() const = 0;
    virtual void Write(std::string_view text) = 0;
    // The bytes typed since the last call; empty when none. Never blocks.
    virtual std::string ReadAvailable() = 0;
};

class FdTerminalIo final : public TerminalIo {
public:
    explicit FdTerminalIo(int inputFd = STDIN_FILENO, int outputFd = STDOUT_FILENO);
    ~FdTerminalIo() override;
    FdTerminalIo(const FdTerminalIo&) = delete;
    FdTerminalIo& operator=(const FdTerminalIo&) = delete;

    [[nodiscard]] bool Interactive() const override { return interactive; }
    // Writes all of `text`; a failing output drops the rest, and once its reader has gone (a closed
    // pipe) every later write, without the process being ended by SIGPIPE: a view must not stop the
    // game.
    void Write(std::string_view text) override;
    std::string ReadAvailable() override;

private:
    int inputFd;
    int outputFd;
    bool interactive;
    bool restore = false;
    bool closed = false;
    termios saved{};
};

}  // namespace Engine
