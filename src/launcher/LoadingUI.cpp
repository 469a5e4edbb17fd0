/*
 * Builds the loading screen's widget tree and keeps it current. Progress reports are only stored
 * by SetUpdateMessage; Update copies them to the widgets on a later frame, and only while
 * startUpdate is true. PlayInitAnim writes the same slider and text directly, so it shows properly
 * only while startUpdate is false. The localised texts must be initialised before Start runs,
 * since a lookup without them throws.
 */
#include "launcher/LoadingUI.h"

#include <fmt/format.h>

#include "engine/loop/Clock.h"
#include "engine/loop/FrameAwaiters.h"
#include "launcher/HotFixUpdateStrHelper.h"

namespace ET {

namespace {

// Hidden at first: the panels appear when the launcher, the start sequence or the gate call for them.
template <class T>
T& Hidden(T& widget) {
    // Returns the same widget, so a member initialiser can create, hide and bind it in one
    // expression.
    widget.SetActive(false);
    return widget;
}

}  // namespace

// Members are initialised in the order the class declares them, whatever the order here. Each
// panel has to stay declared before its children, or a child would be added through a reference
// not yet bound.
LoadingUI::LoadingUI(Engine::GameObject& gameObject)
    : gameObject(gameObject),
      text(gameObject.Ui().Add<Engine::TextLabel>("text")),
      tipText(gameObject.Ui().Add<Engine::TextLabel>("tipText")),
      slider(gameObject.Ui().Add<Engine::ProgressBar>("slider")),
      reroadGo(Hidden(gameObject.Ui().Add<Engine::Panel>("reroadGo"))),
      titleTip(reroadGo.Add<Engine::TextLabel>("titleTip")),
      errorTip(reroadGo.Add<Engine::TextLabel>("errorTip")),
      reroadButton(reroadGo.Add<Engine::Button>("reroadButton")),
      // The button's caption label: a view draws the button with it as its caption, so the label
      // itself is not drawn a second time.
      buttonText(Hidden(reroadButton.Add<Engine::TextLabel>("buttonText"))),
      permision(Hidden(gameObject.Ui().Add<Engine::Panel>("permision"))),
      inputFieldAccount(permision.Add<Engine::TextInput>("inputFieldAccount", "Account")),
      inputFieldPassword(permision.Add<Engine::TextInput>("inputFieldPassword", "Password",
                                                          Engine::TextInput::ContentType::Password)),
      permisionButton(permision.Add<Engine::Button>("permisionButton", "Log in")),
      permisionError(Hidden(permision.Add<Engine::Panel>("permisionError"))),
      sellectServerGo(Hidden(gameObject.Ui().Add<Engine::Panel>("sellectServerGo"))),
      sellectServerDropdown(sellectServerGo.Add<Engine::Dropdown>(
          "sellectServerDropdown", "Server", std::vector<std::string>{"Outer", "Inner", "Debug"})),
      sellectServerConfirmButton(
          sellectServerGo.Add<Engine::Button>("sellectServerConfirmButton", "Confirm")) {
    // No member refers to this label; it is shown and hidden through its panel.
    permisionError.Add<Engine::TextLabel>("refusal", "Access refused");
}

LoadingUI::~LoadingUI() {
    // A running init animation ends here, before the members its frame reads are gone.
    DropWaits();
}

void LoadingUI::SetUpdateMessage(float _progress, const std::string& _messaage,
                                 Lark::UpdateStatusCode updateStatusCode) {
    currentProgress = _progress;
    message = _messaage;
    // The parameter hides the member of the same name, hence `this->`.
    this->updateStatusCode = updateStatusCode;
}

ETTask<> LoadingUI::PlayInitAnim() {
    for (int i = 0; i < InitAnimSteps; ++i) {
        text.text = fmt::format("{0}.00%", i);
        slider.SetValue(static_cast<float>(i) / 100);
        // Each deadline counts from the start of its own step, so a late frame delays the later
        // steps instead of shortening them. The ten steps take at least 5 seconds.
        const int64_t due = Engine::Clock::Current().MonotonicMs() + InitAnimStepMs;
        const auto elapsed = [due] { return Engine::Clock::Current().MonotonicMs() >= due; };
        // Tied to this behaviour: when the loading screen goes, the wait and this coroutine end.
        auto wait = Engine::WaitUntil(*this, elapsed);
        co_await wait;
    }
}

// Throws when one of the three positions holds no string.
void LoadingUI::Start() {
    const HotFixUpdateStrHelper& texts = HotFixUpdateStrHelper::Instance();
    errorTip.text = texts.GetStr(13);
    titleTip.text = texts.GetStr(14);
    buttonText.text = texts.GetStr(15);
    reroadButton.caption = buttonText.text;
}

void LoadingUI::Update() {
    // Done ahead of the startUpdate test, so a changed label reaches the button even when no
    // update is running.
    reroadButton.caption = buttonText.text;
    if (!startUpdate) return;
    slider.SetValue(currentProgress);
    text.text = message;
    // The status code's numeric value is the string's position in the language entry. A code
    // without a string there makes this throw, so new codes need matching texts.
    tipText.text = HotFixUpdateStrHelper::Instance().GetStr(static_cast<int32_t>(updateStatusCode));
}

void LoadingUI::SetPermisionVisible(bool visible) {
    permision.SetActive(visible);
}

void LoadingUI::SetErrorVisible(bool visible) {
    permisionError.SetActive(visible);
}

void LoadingUI::SetErrorScale(const std::array<float, 3>& scale) {
    permisionError.localScale = {scale[0], scale[1], scale[2]};
}

void LoadingUI::SetAccountText(const std::string& value) {
    inputFieldAccount.SetText(value);
}

void LoadingUI::SetPasswordText(const std::string& value) {
    inputFieldPassword.SetText(value);
}

std::string LoadingUI::AccountText() const {
    return inputFieldAccount.Text();
}

std::string LoadingUI::PasswordText() const {
    return inputFieldPassword.Text();
}

}  // namespace ET
