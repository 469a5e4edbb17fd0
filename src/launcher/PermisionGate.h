#pragma once
// The closed-beta login gate of the Inner environment: the login panel on the loading screen, the
// login check against the game server, the stored account, and the refusal indicator.
//
// The loading screen implements PermisionPanel (the widgets `permision`, `permisionError`,
// `inputFieldAccount`, `inputFieldPassword`); the gate drives it and knows nothing of widgets.
//
// Stored account: "PersimitionAccount" in Engine::Settings (plain), "PersimitionPassword" in
// Engine::CredentialStore. An old plain copy of the password is read for pre-filling and removed from
// the plain settings when a password is next stored (or at Open, when it is moved into the store).
//
// A refusal shows the panel and the indicator again at once; the indicator waits 2 s, shakes its
// scale for 0.3 s (strength 0.1 on every axis, 10 vibrations, randomness 90 degrees, fading to
// zero), then hides. The timing runs on the frame loop and Engine::Clock::Current(), so a manual
// clock drives it in tests. A refusal also empties the downloaded bundles folder (Device's persistent
// data folder / "AllBundles"), keeping the folder.
//
// Main thread only. Checks do not overlap: a press while one runs is ignored.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/loop/Behaviour.h"
#include "engine/settings/CredentialStore.h"
#include "engine/settings/Settings.h"
#include "runtime/task/ETTask.h"

namespace ET {

class PermisionPanel {
public:
    virtual ~PermisionPanel() = default;
    virtual void SetPermisionVisible(bool visible) = 0;
    virtual void SetErrorVisible(bool visible) = 0;
    // The indicator's scale on the three axes (1 at rest).
    virtual void SetErrorScale(const std::array<float, 3>& scale) = 0;
    virtual void SetAccountText(const std::string& text) = 0;
    virtual void SetPasswordText(const std::string& text) = 0;
    [[nodiscard]] virtual std::string AccountText() const = 0;
    [[nodiscard]] virtual std::string PasswordText() const = 0;
};

struct PermisionAccount {
    static constexpr const char* AccountKey = "PersimitionAccount";
    static constexpr const char* PasswordKey = "PersimitionPassword";

    std::string account;
    std::string password;

    // The stored account and password (empty when none).
    [[nodiscard]] static PermisionAccount Load(const Engine::Settings& plain,
                                               const Engine::CredentialStore& store);
    // Stores both and saves; false, with the reason on the engine log, when a save failed.
    static bool Store(Engine::Settings& plain, Engine::CredentialStore& store, const std::string& account,
                      const std::string& password);
};

// The refusal indicator's animation, one sequence at a time: Play restarts it.
class PermisionErrorShake final : public Engine::Behaviour {
public:
    static constexpr int64_t PauseMs = 2000;
    static constexpr int64_t ShakeMs = 300;
    static constexpr float Strength = 0.1f;
    static constexpr int Vibrato = 10;
    static constexpr float Randomness = 90.0f;

    explicit PermisionErrorShake(PermisionPanel& panel) : panel(panel) {}

    void Play();
    [[nodiscard]] bool IsPlaying() const noexcept { return startMs.has_value(); }
    void Update() override;

private:
    PermisionPanel& panel;
    std::optional<int64_t> startMs;
    std::array<std::array<float, 3>, Vibrato> directions{};
};

class PermisionGate {
public:
    static constexpr int32_t DefaultPort = 3001;
    static constexpr const char* LoginFormat =
        "http://{0}/api/v1/backstage/authority/closed_beta_account/login";

    // `innerServerIp` gives the host from the remote configuration document, fetched again for each
    // check (nullopt: the document could not be had; its failure is logged by the source).
    PermisionGate(PermisionPanel& panel, Engine::Settings& plain, Engine::CredentialStore& store,
                  std::function<std::optional<std::string>()> innerServerIp);
    // The same on the process's stores, taken at each use (Settings::Current(),
    // CredentialStore::Current()): a store replaced or closed meanwhile is never reached.
    PermisionGate(PermisionPanel& panel, std::function<std::optional<std::string>()> innerServerIp);

    int32_t port = DefaultPort;
    // When set, the host comes from here instead of `innerServerIp`: the document fetched again,
    // asynchronously, for each check (nullopt: no host; the reason is logged by the source).
    std::function<ETTask<std::optional<std::string>>()> fetchInnerServerIp;
    // Run once a login is accepted and stored (the start sequence); the login flow awaits it, so a
    // press ends when the start sequence has run, and a failure of it reaches the press's caller.
    std::function<ETTask<>()> onPassed;

    // Pre-fills the fields and shows the panel; moves an old plain password into the store.
    void Open();
    // The login button. Returns at once when a check is already running. After an accepted login it
    // ends with the start sequence it awaits; the gate may be gone by then.
    ETTask<> OnPermisionButton();
    ETTask<bool> GetPermisionButton(std::string account, std::string passward);

    [[nodiscard]] bool IsChecking() const noexcept { return checking; }
    [[nodiscard]] bool HasPassed() const noexcept { return passed; }
    [[nodiscard]] PermisionErrorShake& ErrorShake() noexcept { return shake; }

    // The "InnerServerIp" of a decrypted configuration document, for the host source; nullopt (with
    // the reason on the engine log) when the document is unreadable or names no such host.
    [[nodiscard]] static std::optional<std::string> InnerServerIpOf(std::string_view document);

    // The login address for a resolved "ip:port".
    [[nodiscard]] static std::string LoginAddress(const std::string& ipAndPort);

private:
    PermisionPanel& panel;
    // The stores; null: the current ones.
    Engine::Settings* plainStore;
    Engine::CredentialStore* secretStore;
    [[nodiscard]] Engine::Settings& Plain() const;
    [[nodiscard]] Engine::CredentialStore& Secrets() const;
    std::function<std::optional<std::string>()> innerServerIp;
    PermisionErrorShake shake;
    bool checking = false;
    bool passed = false;
    // Lets a running check see that the gate is gone.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

public:
    ~PermisionGate() { *alive = false; }
    PermisionGate(const PermisionGate&) = delete;
    PermisionGate& operator=(const PermisionGate&) = delete;
};

}  // namespace ET
