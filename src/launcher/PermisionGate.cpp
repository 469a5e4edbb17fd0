/*
 * Runs a closed-beta login in front of the start sequence. Open pre-fills the panel from the
 * stored account; a press of the button then reads the fields, finds the host, resolves it to an
 * address and hands the login to a request tool. Acceptance stores the account and awaits
 * onPassed, while a false result brings the panel back, plays the shake and empties the bundles
 * folder. The coroutines share an `alive` flag with the gate, which they test after a wait before
 * touching members again.
 */
#include "launcher/PermisionGate.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <random>

#include "clientconfig/GameVersionConfig.h"
#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/settings/CredentialMigration.h"
#include "engine/settings/CredentialStore.h"
#include "engine/settings/Settings.h"
#include "launcher/DeleteHelper.h"
#include "launcher/NetworkHelper.h"
#include "launcher/PermisionRequestTool.h"
#include "runtime/core/Log.h"

namespace ET {

PermisionAccount PermisionAccount::Load(const Engine::Settings& plain, const Engine::CredentialStore& store) {
    return {plain.GetString(AccountKey), Engine::ReadProtectedSecret(plain, store, PasswordKey)};
}

// The two saves are independent: a failed account save is logged and the password is still stored.
// The result is true only when both succeed.
bool PermisionAccount::Store(Engine::Settings& plain, Engine::CredentialStore& store,
                             const std::string& account, const std::string& password) {
    plain.SetString(AccountKey, account);
    bool ok = plain.Save();
    if (!ok)
        Engine::Debug::LogError(fmt::format("Cannot save the closed-beta account: {}", plain.LastError()));
    auto moved = Engine::StoreProtectedSecret(plain, store, PasswordKey, password);
    if (!moved.Ok()) {
        Engine::Debug::LogError(fmt::format("Cannot store the closed-beta password: {}", moved.error));
        ok = false;
    }
    return ok;
}

// Precomputes one direction per vibration, so Update only has to pick and scale them.
void PermisionErrorShake::Play() {
    // Each vibration pushes back against the previous one, every axis mixed with a random part
    // weighted by Randomness / 180 degrees; a fresh seed per sequence.
    std::minstd_rand random(std::random_device{}());
    std::uniform_real_distribution<float> turn(-Randomness, Randomness);
    std::uniform_real_distribution<float> axis(-1.0f, 1.0f);
    std::array<float, 3> previous{1.0f, 1.0f, 1.0f};
    for (auto& direction : directions) {
        // Matters only when an axis comes out exactly zero; the sign then replaces it, so every
        // vibration moves every axis.
        const float sign = turn(random) >= 0 ? 1.0f : -1.0f;
        for (size_t i = 0; i < 3; ++i) {
            // With Randomness 90 both weights are 0.5: a previous 1.0 and a random 0.4 give -0.5 +
            // 0.2 = -0.3. The magnitude never exceeds 1, which keeps the scale within Strength of
            // 1.
            const float mixed =
                -previous[i] * (1.0f - Randomness / 180.0f) + axis(random) * (Randomness / 180.0f);
            direction[i] = mixed == 0.0f ? sign : mixed;
        }
        previous = direction;
    }
    startMs = Engine::Clock::Current().MonotonicMs();
    // Registered on the first Play only; between sequences the behaviour stays on the loop and
    // Update returns early while startMs is empty.
    if (RegisteredWith() == nullptr) Engine::Application::Current().Add(*this);
}

void PermisionErrorShake::Update() {
    if (!startMs) return;
    const int64_t elapsed = Engine::Clock::Current().MonotonicMs() - *startMs;
    if (elapsed < PauseMs) return;
    if (elapsed >= PauseMs + ShakeMs) {
        startMs.reset();
        panel.SetErrorScale({1.0f, 1.0f, 1.0f});
        panel.SetErrorVisible(false);
        return;
    }
    const float progress = static_cast<float>(elapsed - PauseMs) / static_cast<float>(ShakeMs);
    // At 2150 ms progress is 0.5, so direction 5 applies with amplitude 0.05. The min keeps the
    // index inside the array should rounding bring the product up to Vibrato.
    const auto& direction =
        directions[std::min<size_t>(static_cast<size_t>(progress * Vibrato), Vibrato - 1)];
    const float amplitude = Strength * (1.0f - progress);
    panel.SetErrorScale(
        {1.0f + direction[0] * amplitude, 1.0f + direction[1] * amplitude, 1.0f + direction[2] * amplitude});
}

PermisionGate::PermisionGate(PermisionPanel& panel, Engine::Settings& plain, Engine::CredentialStore& store,
                             std::function<std::optional<std::string>()> innerServerIp)
    : panel(panel),
      plainStore(&plain),
      secretStore(&store),
      innerServerIp(std::move(innerServerIp)),
      shake(panel) {}

// Null store pointers make Plain and Secrets look up the current stores at every call.
PermisionGate::PermisionGate(PermisionPanel& panel, std::function<std::optional<std::string>()> innerServerIp)
    : panel(panel),
      plainStore(nullptr),
      secretStore(nullptr),
      innerServerIp(std::move(innerServerIp)),
      shake(panel) {}

Engine::Settings& PermisionGate::Plain() const {
    return plainStore ? *plainStore : Engine::Settings::Current();
}

Engine::CredentialStore& PermisionGate::Secrets() const {
    return secretStore ? *secretStore : Engine::CredentialStore::Current();
}

std::optional<std::string> PermisionGate::InnerServerIpOf(std::string_view document) {
    try {
        auto config = GameVersionConfig::Parse(document);
        // An empty host counts as missing and ends in nullopt, like a document that fails to
        // parse.
        if (!config.InnerServerIp.empty()) return config.InnerServerIp;
        Engine::Debug::LogError("closed-beta login: the configuration document names no InnerServerIp");
    } catch (const std::exception& error) {
        Engine::Debug::LogError(
            fmt::format("closed-beta login: unreadable configuration document: {}", error.what()));
    }
    return std::nullopt;
}

std::string PermisionGate::LoginAddress(const std::string& ipAndPort) {
    return fmt::format(LoginFormat, ipAndPort);
}

void PermisionGate::Open() {
    // Moving the password comes before loading; if the move fails, the gate only warns and still
    // opens.
    auto moved = Engine::MigratePlainSecret(Plain(), Secrets(), PermisionAccount::PasswordKey);
    if (!moved.Ok())
        Engine::Debug::LogWarning(fmt::format("closed-beta password kept in place: {}", moved.error));
    auto stored = PermisionAccount::Load(Plain(), Secrets());
    panel.SetAccountText(stored.account);
    panel.SetPasswordText(stored.password);
    panel.SetPermisionVisible(true);
}

ETTask<> PermisionGate::OnPermisionButton() {
    if (checking || passed) co_return;
    // The coroutine's own copy of the shared flag stays readable after the gate is destroyed.
    auto gateAlive = alive;
    checking = true;
    panel.SetPermisionVisible(false);
    // Copied before the wait, so the account stored later is the one that was checked, whatever
    // the fields hold by then.
    const std::string account = panel.AccountText();
    std::string password = panel.PasswordText();
    const bool ok = co_await GetPermisionButton(account, password);
    // Must precede any member access, including the reset of `checking`.
    if (!*gateAlive) co_return;
    checking = false;
    if (ok) {
        PermisionAccount::Store(Plain(), Secrets(), account, password);
        // Set before onPassed is awaited, so further presses are ignored during the start sequence
        // and after it.
        passed = true;
        std::fill(password.begin(), password.end(), '\0');
        // The last step of the login flow; the gate (and `this`) may be gone when it ends.
        if (onPassed) co_await onPassed();
        co_return;
    }
    std::fill(password.begin(), password.end(), '\0');
    panel.SetPermisionVisible(true);
    panel.SetErrorVisible(true);
    shake.Play();
    const auto bundles = Engine::Device::PersistentDataPath() / "AllBundles";
    Log::Info(bundles.string());
    try {
        DeleteHelper::DeleteDir(bundles);
    } catch (const std::exception& error) {
        Engine::Debug::LogError(fmt::format("Cannot empty the bundles folder: {}", error.what()));
    }
}

// False covers a missing host, an address that cannot be resolved and a login that did not
// succeed; the caller treats them alike.
ETTask<bool> PermisionGate::GetPermisionButton(std::string account, std::string passward) {
    auto gateAlive = alive;
    std::optional<std::string> host;
    if (fetchInnerServerIp) {
        host = co_await fetchInnerServerIp();
        if (!*gateAlive) co_return false;
    } else if (innerServerIp) {
        host = innerServerIp();
    }
    if (!host) co_return false;
    std::string address;
    try {
        address = LoginAddress(NetworkHelper::GetRealIp(*host, port));
    } catch (const std::exception& error) {
        Engine::Debug::LogError(fmt::format("closed-beta login: {}", error.what()));
        co_return false;
    }
    // Held by the coroutine frame, so the tool lives until its request ends. No member is used
    // after that wait.
    auto tool = std::make_shared<PermisionRequestTool>();
    Engine::Debug::Log("等待解锁");
    co_return co_await tool->StartAsync(std::move(address), std::move(account), std::move(passward));
}

}  // namespace ET
