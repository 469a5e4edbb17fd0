#pragma once
// The loading screen: a behaviour of the start scene's loading-screen object, holding the widgets
// the launcher, the start sequence and the closed-beta gate drive. The constructor builds them into
// the object's widget tree (the object owns them; the references stay valid while it lives):
//
//   text, tipText, slider                      progress text, status line, progress bar
//   reroadGo { titleTip, errorTip, reroadButton { buttonText } }
//                                              the reload panel, hidden at first
//   permision { inputFieldAccount, inputFieldPassword, permisionButton, permisionError { refusal } }
//                                              the closed-beta login panel, hidden at first
//   sellectServerGo { sellectServerDropdown, sellectServerConfirmButton }
//                                              server selection, hidden at first; the drop-down's
//                                              options are "Outer", "Inner", "Debug" in that order
//
// When it starts, the three fixed captions take the localised strings 13, 14 and 15. Every frame
// while `startUpdate` is true, slider, text and tipText show the last progress report; otherwise the
// display is left to its other writers. The three captions are the reload panel's: its title (14),
// its message (13) and its button (15). A view draws a button by its caption, so `buttonText` (the
// reload button's caption label, followed every frame) itself stays hidden. It is the gate's PermisionPanel.
// Main thread only.

#include <array>
#include <string>

#include "content/UpdateStatusCode.h"
#include "engine/loop/Behaviour.h"
#include "engine/ui/GameObject.h"
#include "engine/ui/Widgets.h"
#include "launcher/PermisionGate.h"
#include "runtime/task/ETTask.h"

namespace ET {

class LoadingUI final : public Engine::Behaviour, public PermisionPanel {
public:
    static constexpr int InitAnimSteps = 10;
    static constexpr int64_t InitAnimStepMs = 500;

    explicit LoadingUI(Engine::GameObject& gameObject);
    ~LoadingUI() override;
    LoadingUI(const LoadingUI&) = delete;
    LoadingUI& operator=(const LoadingUI&) = delete;

    Engine::GameObject& gameObject;

    Engine::TextLabel& text;
    Engine::TextLabel& tipText;
    Engine::ProgressBar& slider;
    Engine::Panel& reroadGo;
    Engine::TextLabel& titleTip;
    Engine::TextLabel& errorTip;
    Engine::Button& reroadButton;
    Engine::TextLabel& buttonText;
    Engine::Panel& permision;
    Engine::TextInput& inputFieldAccount;
    Engine::TextInput& inputFieldPassword;
    Engine::Button& permisionButton;
    Engine::Panel& permisionError;
    Engine::Panel& sellectServerGo;
    Engine::Dropdown& sellectServerDropdown;
    Engine::Button& sellectServerConfirmButton;

    // True while the content update runs: turns on the update display.
    bool startUpdate = false;

    // Stores the report; the next frame shows it while startUpdate is true.
    void SetUpdateMessage(float _progress, const std::string& _messaage,
                          Lark::UpdateStatusCode updateStatusCode);
    // The init animation: 0.00% .. 9.00% on `text` and 0 .. 0.09 on `slider`, one step every 500 ms of
    // the frame clock. Ends early, without touching the widgets, when the loading screen goes.
    ETTask<> PlayInitAnim();

    void Start() override;
    void Update() override;

    // PermisionPanel
    void SetPermisionVisible(bool visible) override;
    void SetErrorVisible(bool visible) override;
    void SetErrorScale(const std::array<float, 3>& scale) override;
    void SetAccountText(const std::string& value) override;
    void SetPasswordText(const std::string& value) override;
    [[nodiscard]] std::string AccountText() const override;
    [[nodiscard]] std::string PasswordText() const override;

    [[nodiscard]] float CurrentProgress() const noexcept { return currentProgress; }
    [[nodiscard]] const std::string& Message() const noexcept { return message; }
    [[nodiscard]] Lark::UpdateStatusCode StatusCode() const noexcept { return updateStatusCode; }

private:
    float currentProgress = 0;
    std::string message;
    Lark::UpdateStatusCode updateStatusCode{};
};

}  // namespace ET
