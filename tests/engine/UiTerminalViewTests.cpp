// The terminal view of a loading-screen widget tree: the plain lines it prints into a pipe, and a
// person operating it through a pseudo-terminal (keys, typed text cut mid-character, handlers that
// hide or destroy their own controls, the debug overlay's button).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/ui/DebugOverlay.h"
#include "engine/ui/TerminalIo.h"
#include "engine/ui/TerminalView.h"
#include "engine/ui/Widgets.h"

namespace {

using namespace Engine;

// A loading screen as the launcher lays one out: status texts, progress, and hidden panels.
struct LoadingTree {
    LoadingTree() {
        reroadGo.SetActive(false);
        sellectServerGo.SetActive(false);
        permision.SetActive(false);
        password.contentType = TextInput::ContentType::Password;
    }
    Panel root{"LoadingUI"};
    TextLabel& text = root.Add<TextLabel>("text");
    TextLabel& tipText = root.Add<TextLabel>("tipText", "Checking for updates");
    ProgressBar& slider = root.Add<ProgressBar>("slider");
    Panel& reroadGo = root.Add<Panel>("reroadGo");
    Button& reroadButton = reroadGo.Add<Button>("reroadButton", "Reload");
    Panel& sellectServerGo = root.Add<Panel>("sellectServerGo");
    Dropdown& dropdown = sellectServerGo.Add<Dropdown>("sellectServerDropdown", "Server",
                                                       std::vector<std::string>{"Outer", "Inner", "Debug"});
    Button& confirm = sellectServerGo.Add<Button>("sellectServerConfirmButton", "Confirm");
    Panel& permision = root.Add<Panel>("permision");
    TextInput& account = permision.Add<TextInput>("inputFieldAccount", "Account");
    TextInput& password = permision.Add<TextInput>("inputFieldPassword", "Password");
    Button& login = permision.Add<Button>("permisionButton", "Login");
};

std::string ReadAll(int fd) {
    std::string all;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        all.append(buffer, static_cast<size_t>(got));
    return all;
}

TEST(UiTerminalView, PrintsPlainLinesWhenOutputIsNotATerminal) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    LoadingTree tree;
    DebugOverlay overlay;
    const int drawer = overlay.AddDrawer([](DebugOverlay& gui) {
        gui.Button({100, 100, 300, 200}, "网络未阻断", {40, "red"});
    });
    {
        FdTerminalIo io(pipeFds[0], pipeFds[1]);
        EXPECT_FALSE(io.Interactive());
        TerminalView view(tree.root, io, &overlay);
        view.Draw();
        tree.slider.SetValue(0.04f);
        view.Draw();  // the same ten percent: nothing new
        tree.text.text = "Downloading";
        tree.slider.SetValue(0.12f);
        view.Draw();
        tree.slider.SetValue(0.19f);
        view.Update();  // reads nothing from a pipe
        view.Draw();
        tree.slider.SetValue(0.2f);
        view.Draw();
        tree.slider.SetValue(1.0f);
        tree.reroadGo.SetActive(true);
        view.Draw();
        view.Draw();
        overlay.Draw();
        tree.reroadGo.SetActive(false);
        tree.permision.SetActive(true);
        tree.account.SetText("alice");
        tree.password.SetText("s3cret");
        view.Draw();
        tree.root.SetActive(false);
        view.Draw();  // the overlay is drawn over the screen, not inside it
        EXPECT_TRUE(overlay.RemoveDrawer(drawer));
        overlay.Draw();
        view.Draw();  // nothing shown: nothing printed
    }
    ::close(pipeFds[1]);
    EXPECT_EQ(ReadAll(pipeFds[0]),
              "Checking for updates | 0%\n"
              "Downloading | Checking for updates | 12%\n"
              "Downloading | Checking for updates | 20%\n"
              "Downloading | Checking for updates | 100% | [Reload]\n"
              "Downloading | Checking for updates | 100% | Account: alice | Password: ****** | [Login] | "
              "[网络未阻断]\n"
              "[网络未阻断]\n");
    ::close(pipeFds[0]);
}

TEST(UiTerminalView, AReaderThatGoesEndsTheOutputNotTheProcess) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    ::close(pipeFds[0]);
    FdTerminalIo io(STDIN_FILENO, pipeFds[1]);
    io.Write("nobody reads this\n");
    io.Write("nor this\n");
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "the write's SIGPIPE was taken";
    ::close(pipeFds[1]);
}

class ScreenIo final : public TerminalIo {
public:
    [[nodiscard]] bool Interactive() const override { return true; }
    void Write(std::string_view text) override { written.append(text); }
    std::string ReadAvailable() override { return {}; }
    std::string written;
};

TEST(UiTerminalView, BytesThatAreNoKeyAreDropped) {
    Panel root("root");
    auto& input = root.Add<TextInput>("input", "Name");
    ScreenIo io;
    TerminalView view(root, io);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"a\x80"
         "b",
         "ab"},  // a stray continuation byte
        {"\xe6\x9d"
         "c",
         "c"},  // a character broken off by another
        {"\xff\xc0\xf5"
         "d",
         "d"},                                                         // bytes that start no character
        {"\x1b[1;5Ce", "e"},                                           // Ctrl-Right: no use in an input
        {"\x1bxf", "xf"},                                              // Alt-x: the escape alone is dropped
        {"\x1b[" + std::string(40, '1'), "[" + std::string(40, '1')},  // no end in sight: not a key
        {"\x03\x1b", ""},  // a control character; an escape waiting
        {"[Dh", "h"},      // ... that was a Left
    };
    for (const auto& [typed, shown] : cases) {
        input.SetText("");
        view.HandleInput(typed);
        EXPECT_EQ(input.Text(), shown) << testing::PrintToString(typed);
    }
    view.Draw();
    EXPECT_EQ(io.written,
              "> Name: h\x1b[K\nTab/Up/Down: move  Enter: press  Left/Right: choose\x1b[K\n\x1b[J");
    // The next drawing goes back over these two lines and nothing above them: no screen clearing,
    // so a banner printed before the view stays.
    io.written.clear();
    view.HandleInput("i");
    view.Draw();
    EXPECT_EQ(io.written,
              "\x1b[2F> Name: hi\x1b[K\nTab/Up/Down: move  Enter: press  Left/Right: choose\x1b[K\n\x1b[J");
    EXPECT_EQ(io.written.find("\x1b[2J"), std::string::npos);
}

// A person at a pseudo-terminal: the test writes keys to the master side, the view reads the slave.
class UiTerminalViewPty : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    void TearDown() override {
        ::close(master);
        ::close(slave);
    }
    // Types `keys` and waits until the view's side can read them.
    void Send(std::string_view keys) {
        ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        pollfd ready{slave, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "the typed keys never reached the terminal";
    }
    // Runs a frame and collects what the view drew.
    void Frame() {
        app->RunFrames(1, 16);
        Drain();
    }
    void Drain() {
        char buffer[4096];
        for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<size_t>(got));
    }
    // Waits until the terminal has shown `text` (the drawing side may lag behind the write).
    bool Shows(std::string_view text) {
        for (int polls = 0; output.find(text) == std::string::npos; ++polls) {
            pollfd ready{master, POLLIN, 0};
            if (polls > 100 || ::poll(&ready, 1, 100) < 0) return false;
            Drain();
        }
        return true;
    }

    int master = -1;
    int slave = -1;
    std::string output;
    ScopedManualClock clock;
    ScopedApplication app;
};

TEST_F(UiTerminalViewPty, KeysAndTypedTextOperateTheLoadingScreen) {
    LoadingTree tree;
    DebugOverlay overlay;
    bool blocked = false;
    overlay.AddDrawer([&](DebugOverlay& gui) {
        if (gui.Button({100, 100, 300, 200}, blocked ? "已经阻断网络" : "网络未阻断", {40, "red"}))
            blocked = !blocked;
    });
    std::vector<std::string> journal;
    tree.confirm.onClick.AddListener([&] {
        tree.sellectServerGo.SetActive(false);
        journal.push_back("server " + std::to_string(tree.dropdown.Value()));
        tree.permision.SetActive(true);
    });
    tree.login.onClick.AddListener([&] {
        tree.permision.SetActive(false);
        journal.push_back("login " + tree.account.Text() + " " + tree.password.Text());
        tree.reroadGo.SetActive(true);
    });
    tree.reroadButton.onClick.AddListener([&] {
        journal.push_back("reload");
        tree.reroadButton.Destroy();
        tree.reroadGo.SetActive(false);
    });
    tree.sellectServerGo.SetActive(true);
    {
        FdTerminalIo io(slave, slave);
        ASSERT_TRUE(io.Interactive());
        termios mode{};
        ::tcgetattr(slave, &mode);
        EXPECT_EQ(mode.c_lflag & (ECHO | ICANON), 0u) << "keys are read one by one, without echo";
        TerminalView view(tree.root, io, &overlay);
        app->Add(overlay);
        app->Add(view);

        Frame();
        EXPECT_NE(view.Screen().find("> Server: < Outer >"), std::string::npos) << view.Screen();
        Send("\x1b[C");  // Right: the next server
        Frame();
        EXPECT_EQ(tree.dropdown.Value(), 1);
        Send("\t\r");  // to the confirm button, and press it
        Frame();
        EXPECT_EQ(journal, (std::vector<std::string>{"server 1"}));
        EXPECT_EQ(view.FocusedWidget(), &tree.account) << "the focus leaves the hidden panel";

        Send("alice\xe6\x9d");  // a Chinese character cut in two by the terminal
        Frame();
        Send("\x8e\tS3cretx\x7f");
        Frame();
        EXPECT_EQ(tree.account.Text(), "alice李");
        EXPECT_EQ(tree.password.Text(), "S3cret");
        EXPECT_NE(view.Screen().find("> Password: ******"), std::string::npos) << view.Screen();
        Send("\x1b[B\r");  // Down to the login button, and press it
        Frame();
        EXPECT_EQ(journal.back(), "login alice李 S3cret");

        Send("\r");  // the reload button destroys itself
        Frame();
        EXPECT_EQ(journal.back(), "reload");
        EXPECT_EQ(tree.reroadGo.ChildCount(), 0u);
        EXPECT_EQ(view.FocusedWidget(), nullptr) << "only the overlay's button is left";
        Send("\r");
        Frame();
        Frame();
        EXPECT_TRUE(blocked);
        EXPECT_TRUE(Shows("> [ 已经阻断网络 ]")) << output;
    }
    EXPECT_TRUE(Shows("Password: ******"));
    EXPECT_EQ(output.find("S3cret"), std::string::npos) << "the password is never echoed";
    termios restored{};
    ::tcgetattr(slave, &restored);
    EXPECT_NE(restored.c_lflag & ECHO, 0u) << "the terminal's settings come back";
}

}  // namespace
