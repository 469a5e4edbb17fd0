// The loading screen as a person meets it in a terminal: the real LoadingUI drawn by the terminal
// view on a pseudo-terminal, operated by keys the test types on the master side, frames on the
// manual clock; and the plain progress lines it prints when the output is a pipe.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/ui/Scene.h"
#include "engine/ui/TerminalIo.h"
#include "engine/ui/TerminalView.h"
#include "launcher/HotFixUpdateStrHelper.h"
#include "launcher/LoadingUI.h"

namespace ET {
namespace {

using Lark::UpdateStatusCode;

// The end of every drawing of the view (it erases what is below it).
constexpr std::string_view EraseBelow = "\x1b[J";
constexpr std::string_view HelpLine = "Tab/Up/Down: move  Enter: press  Left/Right: choose";

// The loading-screen object of the start scene, its frames on a manual clock.
class LoadingScreenFixture : public testing::Test {
protected:
    void SetUp() override { HotFixUpdateStrHelper::Instance().Init(0); }

    void Frame() { app->RunFrames(1, 16); }

    Engine::ScopedManualClock clock{1'000'000};
    Engine::ScopedApplication app;
    Engine::SceneManager scenes{"Init", *app};
    Engine::GameObject& object = scenes.CreateObject("LoadingUI");
    LoadingUI& ui = object.AddBehaviour<LoadingUI>(object);
};

class LoadingScreenPty : public LoadingScreenFixture {
protected:
    void SetUp() override {
        LoadingScreenFixture::SetUp();
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        io = std::make_unique<Engine::FdTerminalIo>(slave, slave);
        ASSERT_TRUE(io->Interactive());
        view = std::make_unique<Engine::TerminalView>(object.Ui(), *io);
        app->Add(*view);
    }
    void TearDown() override {
        view.reset();
        io.reset();
        ::close(master);
        ::close(slave);
    }

    // Types `keys` on the keyboard and runs a frame once the terminal can read them.
    void Press(std::string_view keys) {
        ASSERT_EQ(::write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
        pollfd ready{slave, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 5000), 1) << "the typed keys never reached the terminal";
        Frame();
    }
    void Drain() {
        char buffer[4096];
        for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
            output.append(buffer, static_cast<size_t>(got));
    }
    // The last drawing in `text`: from the end of the one before it to its own end, without the
    // cursor movement and line erasing around its lines.
    static std::string LastDrawing(const std::string& text) {
        const size_t end = text.rfind(EraseBelow);
        if (end == std::string::npos) return "";
        const size_t previous = end == 0 ? std::string::npos : text.rfind(EraseBelow, end - 1);
        const size_t start = previous == std::string::npos ? 0 : previous + EraseBelow.size();
        return std::regex_replace(text.substr(start, end - start), std::regex("\x1b\\[[0-9]*[FK]"), "");
    }
    // What the terminal shows now: the last screen that reached it. The drawing side may lag behind
    // the write, so this waits (for data, never for a time) until the screen the view last drew has
    // arrived whole.
    std::string Shown() {
        std::string screen;
        for (int polls = 0; polls < 50; ++polls) {
            Drain();
            screen = LastDrawing(output);
            std::erase(screen, '\r');
            if (screen == view->Screen() + "\n") break;
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 100) < 0) break;
        }
        return screen;
    }

    int master = -1;
    int slave = -1;
    std::string output;
    std::unique_ptr<Engine::FdTerminalIo> io;
    std::unique_ptr<Engine::TerminalView> view;
};

TEST_F(LoadingScreenPty, ShowsTheProgressOfTheInitAnimationAndTheUpdate) {
    Frame();
    EXPECT_EQ(Shown(), "[------------------------------]   0%\n");
    ETTask<> anim = ui.PlayInitAnim();
    for (int step = 0; step < 3; ++step) {
        clock->Advance(LoadingUI::InitAnimStepMs);
        Frame();
    }
    EXPECT_EQ(Shown(), "3.00%\n[#-----------------------------]   3%\n");

    ui.startUpdate = true;
    ui.SetUpdateMessage(0.5f, "20 MB / 40 MB", UpdateStatusCode::DOWNLOADING_RESOURCES);
    Frame();
    EXPECT_EQ(Shown(), "20 MB / 40 MB\nDownloading resources...\n[###############---------------]  50%\n");
}

TEST_F(LoadingScreenPty, TheReloadButtonIsPressedWithTabAndEnter) {
    int presses = 0;
    ui.reroadButton.onClick.AddListener([&] {
        ++presses;
        ui.reroadGo.SetActive(false);  // as the launcher's reload does
    });
    Frame();
    ui.reroadGo.SetActive(true);  // after a failed start
    Frame();
    const HotFixUpdateStrHelper& texts = HotFixUpdateStrHelper::Instance();
    const std::string panel = Shown();
    EXPECT_EQ(panel, "[------------------------------]   0%\n" + texts.GetStr(14) + "\n" + texts.GetStr(13) +
                         "\n> [ " + texts.GetStr(15) + " ]\n" + std::string(HelpLine) + "\n");
    Press("\r");
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(Shown(), "[------------------------------]   0%\n") << "the panel is gone";

    ui.reroadGo.SetActive(true);
    Frame();
    Press("\t");  // the only control: the focus stays on it
    EXPECT_EQ(Shown(), panel);
    Press(" ");
    EXPECT_EQ(presses, 2);
    Press("\r");  // hidden: nothing left to press
    EXPECT_EQ(presses, 2);
}

TEST_F(LoadingScreenPty, ATesterChoosesInnerAndConfirms) {
    std::vector<int> confirmed;
    ui.sellectServerConfirmButton.onClick.AddListener([&] {
        ui.sellectServerGo.SetActive(false);
        confirmed.push_back(ui.sellectServerDropdown.Value());
    });
    ui.sellectServerGo.SetActive(true);
    Frame();
    const std::string bar = "[------------------------------]   0%\n";
    EXPECT_EQ(Shown(), bar + "> Server: < Outer >\n  [ Confirm ]\n" + std::string(HelpLine) + "\n");
    Press("\x1b[C");  // Right
    EXPECT_EQ(Shown(), bar + "> Server: < Inner >\n  [ Confirm ]\n" + std::string(HelpLine) + "\n");
    Press("\x1b[C\x1b[D");  // Right to Debug and Left back
    Press("\r");            // on to the confirm button
    EXPECT_EQ(Shown(), bar + "  Server: < Inner >\n> [ Confirm ]\n" + std::string(HelpLine) + "\n");
    Press("\r");
    EXPECT_EQ(confirmed, (std::vector<int>{1}));  // the ServerMode value of Inner
    EXPECT_EQ(Shown(), bar);
}

TEST_F(LoadingScreenPty, AnAccountAndAMaskedPasswordAreTypedAndSent) {
    std::vector<std::string> sent;
    ui.permisionButton.onClick.AddListener([&] {
        ui.SetPermisionVisible(false);  // as the gate does while it checks
        const PermisionPanel& panel = ui;
        sent.push_back(panel.AccountText() + " " + panel.PasswordText());
    });
    ui.SetPermisionVisible(true);
    Frame();
    const std::string bar = "[------------------------------]   0%\n";
    const std::string login = "[ Log in ]\n" + std::string(HelpLine) + "\n";
    EXPECT_EQ(Shown(), bar + "> Account: \n  Password: \n  " + login);
    Press("alice");
    Press("\r");  // on to the password
    Press("S3cret!x");
    Press("\x7f");  // Backspace
    EXPECT_EQ(Shown(), bar + "  Account: alice\n> Password: *******\n  " + login);
    Press("\r");  // on to the login button
    EXPECT_EQ(Shown(), bar + "  Account: alice\n  Password: *******\n> " + login);
    Press("\r");
    EXPECT_EQ(sent, (std::vector<std::string>{"alice S3cret!"}));
    EXPECT_EQ(Shown(), bar) << "the panel is hidden while it checks";

    // A refusal brings the panel back with its indicator, the focus still on the login button: one
    // more Enter tries again.
    ui.SetPermisionVisible(true);
    ui.SetErrorVisible(true);
    Frame();
    EXPECT_EQ(Shown(), bar + "  Account: alice\n  Password: *******\n> [ Log in ]\nAccess refused\n" +
                           std::string(HelpLine) + "\n");
    Press("\r");
    EXPECT_EQ(sent, (std::vector<std::string>{"alice S3cret!", "alice S3cret!"}));
    EXPECT_EQ(output.find("S3cret"), std::string::npos) << "the password appeared in clear";
    view.reset();
    io.reset();
    termios restored{};
    ::tcgetattr(slave, &restored);
    EXPECT_NE(restored.c_lflag & ECHO, 0u) << "the terminal echoes again once the screen is gone";
}

// Output into a pipe: no keys are read, plain lines are printed.
using LoadingScreenPipe = LoadingScreenFixture;

TEST_F(LoadingScreenPipe, PrintsPlainProgressLines) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        Engine::FdTerminalIo io(fds[0], fds[1]);
        ASSERT_FALSE(io.Interactive());
        Engine::TerminalView view(object.Ui(), io);
        app->Add(view);
        Frame();
        ETTask<> anim = ui.PlayInitAnim();
        Frame();
        for (int i = 0; i < LoadingUI::InitAnimSteps; ++i) {
            clock->Advance(LoadingUI::InitAnimStepMs);
            Frame();
        }
        ASSERT_TRUE(anim.IsCompleted());
        anim.GetResult();
        ui.startUpdate = true;
        for (const float progress : {0.30f, 0.35f, 0.42f, 1.0f}) {
            ui.SetUpdateMessage(progress, "Downloading", UpdateStatusCode::DOWNLOADING_RESOURCES);
            Frame();
        }
        ui.startUpdate = false;
        ui.SetPermisionVisible(true);
        ui.SetAccountText("alice");
        ui.SetPasswordText("S3cret");
        Frame();
    }
    ::close(fds[1]);
    std::string lines;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        lines.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    std::string expected = "0%\n";
    for (int i = 0; i < LoadingUI::InitAnimSteps; ++i)
        expected += std::to_string(i) + ".00% | " + std::to_string(i) + "%\n";
    // Moves within the same ten percent print nothing new.
    expected +=
        "Downloading | Downloading resources... | 30%\n"
        "Downloading | Downloading resources... | 42%\n"
        "Downloading | Downloading resources... | 100%\n"
        "Downloading | Downloading resources... | 100% | Account: alice | Password: ****** | [Log in]\n";
    EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace ET
