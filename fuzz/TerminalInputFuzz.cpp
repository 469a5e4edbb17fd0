// Fuzzes the terminal view with keys from a person at the terminal: any bytes, arriving in pieces
// whose sizes come from the input, operate a loading-screen tree whose handlers hide, show, destroy
// and make widgets. Every byte sequence must leave the view drawing a sound screen; nothing is read
// or freed out of turn (the sanitizers check).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ui/DebugOverlay.h"
#include "engine/ui/TerminalIo.h"
#include "engine/ui/TerminalView.h"
#include "engine/ui/Widgets.h"

namespace {

// Accepts all output and supplies no keys of its own, so the view sees only the bytes handed to
// HandleInput.
class DiscardingIo final : public Engine::TerminalIo {
public:
    [[nodiscard]] bool Interactive() const override { return true; }
    void Write(std::string_view text) override { written += text.size(); }
    std::string ReadAvailable() override { return {}; }
    size_t written = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace Engine;
    // Locals are destroyed in reverse order, so the view goes before the io, overlay and widget
    // tree it was built on.
    Panel root("LoadingUI");
    root.Add<TextLabel>("tipText", "status");
    auto& slider = root.Add<ProgressBar>("slider");
    auto& reroadGo = root.Add<Panel>("reroadGo");
    auto& reload = reroadGo.Add<Button>("reroadButton", "Reload");
    auto& servers = root.Add<Panel>("sellectServerGo");
    auto& dropdown = servers.Add<Dropdown>("sellectServerDropdown", "Server",
                                           std::vector<std::string>{"Outer", "Inner", "Debug"});
    auto& confirm = servers.Add<Button>("sellectServerConfirmButton", "Confirm");
    auto& permision = root.Add<Panel>("permision");
    auto& account = permision.Add<TextInput>("inputFieldAccount", "Account");
    auto& password =
        permision.Add<TextInput>("inputFieldPassword", "Password", TextInput::ContentType::Password);
    password.SetCharacterLimit(12);
    auto& login = permision.Add<Button>("permisionButton", "Login");

    int made = 0;
    // The button destroys itself inside its own click handler, so the dispatch must survive losing
    // its widget.
    reload.onClick.AddListener([&] { reload.Destroy(); });
    // The account handler can destroy this panel while the confirm button lives on. The handler
    // below tests this token before it touches the reference.
    const auto permisionLife = permision.Life();
    confirm.onClick.AddListener([&] {
        servers.SetActive(false);
        if (!permisionLife.expired()) permision.SetActive(true);
        // The cast keeps the division fractional: a Value of 1 gives 0.5, not 0.
        slider.SetValue(static_cast<float>(dropdown.Value()) / 2);
    });
    // An empty account hides the panel that holds this very button. The counter gives each added
    // button its own name: again0, then again1.
    login.onClick.AddListener([&] {
        permision.SetActive(!account.Text().empty());
        auto& again = reroadGo.Add<Button>("again" + std::to_string(made++), "Again");
        // Destroy comes last because it ends the widget whose handler is running.
        again.onClick.AddListener([&again, &servers] {
            servers.SetActive(true);
            again.Destroy();
        });
    });
    // Nine bytes or more destroy the panel, and with it the field that is reporting the edit.
    account.onEndEdit.AddListener([&](const std::string& text) {
        if (text.size() > 8) permision.Destroy();
    });

    DebugOverlay overlay;
    bool blocked = false;
    overlay.AddDrawer([&](DebugOverlay& gui) {
        if (gui.Button({100, 100, 300, 200}, blocked ? "blocked" : "open")) blocked = !blocked;
    });
    DiscardingIo io;
    TerminalView view(root, io, &overlay);
    size_t offset = 0;
    // A fixed start makes the cuts repeat, so a failing input replays identically.
    uint32_t seed = 2166136261u;
    while (offset < size) {
        seed = seed * 1103515245u + 12345u;
        // Pieces are 1 to 16 bytes, capped by what remains, so offset always advances and the loop
        // ends. A key's byte sequence may be split between two calls.
        const size_t piece = std::min<size_t>(size - offset, 1 + (seed >> 16) % 16);
        view.HandleInput(std::string_view(reinterpret_cast<const char*>(data) + offset, piece));
        offset += piece;
        overlay.Draw();
        view.Draw();
    }
    return 0;
}
