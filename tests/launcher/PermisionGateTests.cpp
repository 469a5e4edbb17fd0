// The closed-beta login gate against a real HTTP server on 127.0.0.1, a real settings file and a
// real credential store, with the frame loop on a manual clock.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/EngineTestSupport.h"
#include "engine/device/Device.h"
#include "engine/device/NameResolver.h"
#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/settings/CredentialStore.h"
#include "engine/settings/SqliteSettings.h"
#include "engine/web/HttpFileServer.h"
#include "engine/web/WebRequestEngine.h"
#include "launcher/DeleteHelper.h"
#include "launcher/NetworkHelper.h"
#include "launcher/PermisionGate.h"
#include "runtime/core/Log.h"
#include "runtime/services/Options.h"

namespace ET::Tests {

namespace {

namespace fs = std::filesystem;
using EngineTest::LogCapture;
using EngineTest::TempFolder;

// The canned replies and the request counts are filed under this path, so it has to match the one
// that LoginAddress appends.
const std::string LoginPath = "/api/v1/backstage/authority/closed_beta_account/login";

// Stands in for the loading screen and records what the gate sets. The text fields work both ways:
// the gate prefills them, and a test writes them as a player would type.
struct FakePanel final : PermisionPanel {
    bool permision = false;
    bool error = false;
    std::array<float, 3> scale{1, 1, 1};
    // The largest distance of an axis from 1 seen so far. A scale of {1.1, 0.9, 1.0} makes it
    // about 0.1, and going back to 1 does not lower it, so a shake between two checks is not
    // missed.
    float largestShake = 0;
    std::string account;
    std::string password;

    void SetPermisionVisible(bool visible) override { permision = visible; }
    void SetErrorVisible(bool visible) override { error = visible; }
    void SetErrorScale(const std::array<float, 3>& value) override {
        scale = value;
        for (float axis : value)
            largestShake = std::max(largestShake, std::abs(axis - 1.0f));
    }
    void SetAccountText(const std::string& text) override { account = text; }
    void SetPasswordText(const std::string& text) override { password = text; }
    [[nodiscard]] std::string AccountText() const override { return account; }
    [[nodiscard]] std::string PasswordText() const override { return password; }
};

class PermisionGateTest : public ::testing::Test {
public:
    PermisionGateTest() {
        // The path must be set before a gate works with the folder, and the server must run before
        // Reopen reads its port.
        Engine::Device::SetPersistentDataPath(data.Path());
        server.Start();
        Reopen();
    }
    ~PermisionGateTest() override { Engine::Device::SetPersistentDataPath({}); }

    // A fresh start of the client: the settings file and the credential store read again.
    void Reopen() {
        gate.reset();
        store.reset();
        settings.reset();
        settings = std::make_unique<Engine::SqliteSettings>(data / "settings.db");
        Engine::CredentialStore::Options options;
        options.keyFolder = keys.Path();
        store = std::make_unique<Engine::CredentialStore>(data / "credentials.dat", options);
        panel = FakePanel{};
        gate = std::make_unique<PermisionGate>(panel, *settings, *store,
                                               [] { return std::string("127.0.0.1"); });
        gate->port = server.Port();
        gate->onPassed = [this] {
            ++started;
            if (startSequence) return *startSequence;
            auto done = ETTask<>::Create();
            done.SetResult();
            return done;
        };
        gate->Open();
    }

    // The HTTP status stays 200 for either verdict. The code inside the JSON decides: 200 accepts,
    // and 201 is used as a refusal.
    void Answer(int code) {
        server.SetCannedResponse(LoginPath, {200, nlohmann::json{{"code", code}}.dump()});
    }

    // Presses the button and runs frames until the check is over.
    void Press() {
        // The request needs both the frame loop and the web engine to be turned. RunFrame does not
        // move the manual clock, so a refusal's delay is still at zero when Press returns. The
        // limit on the turns makes a hanging check fail and not run forever.
        auto task = gate->OnPermisionButton();
        for (int i = 0; i < 20000 && !task.IsCompleted(); ++i) {
            app->RunFrame();
            Engine::WebRequestEngine::Instance().Poll(1);
        }
        ASSERT_TRUE(task.IsCompleted());
        task.GetResult();
    }

    TempFolder data;
    TempFolder keys;
    TempFolder content;
    Engine::HttpFileServer server{content.Path()};
    Engine::ScopedManualClock clock{1'000'000};
    Engine::ScopedApplication app;
    std::unique_ptr<Engine::SqliteSettings> settings;
    std::unique_ptr<Engine::CredentialStore> store;
    FakePanel panel;
    std::unique_ptr<PermisionGate> gate;
    int started = 0;
    // When set, the start sequence the gate runs after an accepted login; else one that is over at once.
    std::optional<ETTask<>> startSequence;
};

TEST_F(PermisionGateTest, AcceptedLoginStoresTheAccountAndPrefillsTheNextStart) {
    Answer(200);
    panel.account = "tester";
    panel.password = "s3cret-pass";
    LogCapture log;
    Press();
    EXPECT_TRUE(gate->HasPassed());
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(panel.permision);

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Headers["content-type"], "application/json");
    // Compared as text, so the order of the three fields counts too; ordered_json keeps them as
    // written here.
    EXPECT_EQ(requests[0].Body,
              nlohmann::ordered_json({{"account", "tester"},
                                      {"password", "s3cret-pass"},
                                      {"device_num", Engine::Device::DeviceUniqueIdentifier()}})
                  .dump());
    // The password must not show up in a log line of any channel.
    for (const auto& [channel, text] : log.lines)
        EXPECT_EQ(text.find("s3cret-pass"), std::string::npos) << text;
    EXPECT_FALSE(settings->HasKey(PermisionAccount::PasswordKey));

    Reopen();
    EXPECT_EQ(panel.account, "tester");
    EXPECT_EQ(panel.password, "s3cret-pass");
    EXPECT_TRUE(panel.permision);
    // Reads the credentials file as raw bytes, since finding the password again through the store
    // would not show that it is kept unreadable on disk.
    std::ifstream raw(data / "credentials.dat", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(raw)), {});
    EXPECT_EQ(bytes.find("s3cret-pass"), std::string::npos);
}

TEST_F(PermisionGateTest, RefusalShowsThePanelShakesOnTheClockAndEmptiesTheBundles) {
    settings->SetString(PermisionAccount::AccountKey, "before");
    ASSERT_TRUE(settings->Save());
    Reopen();
    const fs::path bundles = data / "AllBundles";
    fs::create_directories(bundles / "sub/deeper");
    std::ofstream(bundles / "a.bundle") << "x";
    std::ofstream(bundles / "sub/deeper/b.bundle") << "y";

    Answer(201);
    panel.account = "other";
    {
        LogCapture log;
        Press();
        EXPECT_TRUE(log.Contains(Engine::LogChannel::Info, bundles.string())) << "through Log.Info";
    }
    EXPECT_FALSE(gate->HasPassed());
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(panel.permision);
    EXPECT_TRUE(panel.error);
    EXPECT_TRUE(fs::is_directory(bundles));
    EXPECT_TRUE(fs::is_empty(bundles));
    EXPECT_EQ(settings->GetString(PermisionAccount::AccountKey), "before");

    app->RunFrames(19, 100);  // 1.9 s: still waiting
    EXPECT_TRUE(panel.error);
    EXPECT_EQ(panel.largestShake, 0.0f);
    app->RunFrames(3, 100);  // 2.2 s: shaking
    EXPECT_TRUE(panel.error);
    EXPECT_GT(panel.largestShake, 0.0f);
    EXPECT_LE(panel.largestShake, PermisionErrorShake::Strength);
    app->RunFrames(2, 100);  // 2.4 s: done
    EXPECT_FALSE(panel.error);
    EXPECT_EQ(panel.scale, (std::array<float, 3>{1, 1, 1}));

    // A retry after a refusal is a fresh check.
    Answer(200);
    Press();
    EXPECT_TRUE(gate->HasPassed());
    EXPECT_EQ(settings->GetString(PermisionAccount::AccountKey), "other");
}

// The refusal's line naming the bundles folder is an information line: a log level above it mutes it.
TEST_F(PermisionGateTest, TheBundlesFolderLineFollowsTheLogLevel) {
    const auto previous = Options::Instance().LogLevel;
    Options::Instance().LogLevel = Log::WarningLevel;
    Answer(201);
    LogCapture log;
    Press();
    Options::Instance().LogLevel = previous;
    EXPECT_TRUE(panel.error) << "refused";
    EXPECT_FALSE(log.Contains(Engine::LogChannel::Info, (data / "AllBundles").string()));
}

// The login flow ends with the start sequence it starts, and a failure of that sequence reaches the
// press's caller; the gate may go while the sequence runs.
TEST_F(PermisionGateTest, AnAcceptedLoginAwaitsTheStartSequence) {
    struct Case {
        const char* name;
        bool fails;
        bool gateGoesFirst;
    };
    const Case cases[] = {{"it runs to its end", false, false},
                          {"it fails", true, false},
                          {"the gate goes while it runs", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        startSequence = ETTask<>::Create();
        Answer(200);
        auto press = gate->OnPermisionButton();
        for (int i = 0; i < 20000 && started == 0; ++i) {
            app->RunFrame();
            Engine::WebRequestEngine::Instance().Poll(1);
        }
        ASSERT_EQ(started, 1);
        EXPECT_TRUE(gate->HasPassed());
        EXPECT_FALSE(press.IsCompleted()) << "the press ends with the start sequence";
        if (c.gateGoesFirst) gate.reset();
        if (c.fails) {
            startSequence->SetException(std::make_exception_ptr(std::runtime_error("start failed")));
        } else {
            startSequence->SetResult();
        }
        ASSERT_TRUE(press.IsCompleted());
        if (c.fails) {
            EXPECT_THROW(press.GetResult(), std::runtime_error);
        } else {
            press.GetResult();
        }
        startSequence.reset();
        started = 0;
    }
}

TEST_F(PermisionGateTest, OldPlainPasswordIsPrefilledAndMovedIntoTheStore) {
    settings->SetString(PermisionAccount::AccountKey, "veteran");
    // The password is put into the plain settings, where the gate must find it once, hand it to
    // the store and delete it.
    settings->SetString(PermisionAccount::PasswordKey, "old-plain");
    ASSERT_TRUE(settings->Save());
    Reopen();
    EXPECT_EQ(panel.account, "veteran");
    EXPECT_EQ(panel.password, "old-plain");
    EXPECT_FALSE(settings->HasKey(PermisionAccount::PasswordKey));
    EXPECT_EQ(store->Get(PermisionAccount::PasswordKey), "old-plain");
    // The settings no longer hold the password, so this second restart has to take it from the
    // store.
    Reopen();
    EXPECT_EQ(panel.password, "old-plain");
}

// Each case spoils another part of the exchange: the reply's format, the type of its code, the
// HTTP status, the host, or the document the host is taken from. All of them must end like a
// refusal and not as an exception out of Press.
TEST_F(PermisionGateTest, FailedChecksAreRefusals) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"reply not JSON",
         [&] {
             server.SetCannedResponse(LoginPath, {200, "<html>", "text/html"});
         }},
        {"code not a number",
         [&] {
             // A code of 200 written as text does not count as the number 200.
             server.SetCannedResponse(LoginPath, {200, R"({"code":"200"})"});
         }},
        {"server error",
         [&] {
             // The body would be accepted on its own, so the HTTP status has to be looked at as
             // well.
             server.SetCannedResponse(LoginPath, {500, R"({"code":200})"});
         }},
        {"host not an address",
         [&] {
             // Without ".com" the name is not looked up but read as an address literal, which it
             // is not.
             gate = std::make_unique<PermisionGate>(panel, *settings, *store,
                                                    [] { return std::string("gamehost"); });
         }},
        {"no document",
         [&] {
             gate = std::make_unique<PermisionGate>(panel, *settings, *store,
                                                    [] { return std::optional<std::string>(); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Also clears the panel, so an error shown by the case before is not taken for this one's.
        Reopen();
        c.arrange();
        // Set after arrange, because some cases replace the gate and with it the port that Reopen
        // had set.
        gate->port = server.Port();
        Press();
        EXPECT_FALSE(gate->HasPassed());
        EXPECT_TRUE(panel.permision);
        EXPECT_TRUE(panel.error);
    }
}

TEST_F(PermisionGateTest, SecondPressIsIgnoredAndTheGateMayGoDuringACheck) {
    Answer(201);
    auto first = gate->OnPermisionButton();
    auto second = gate->OnPermisionButton();
    // The second press ends at once and starts no check of its own; the request count at the end
    // confirms it.
    EXPECT_TRUE(second.IsCompleted());
    EXPECT_TRUE(gate->IsChecking());
    // The check is still waiting for its reply here. Its task must finish without the gate it was
    // started from.
    gate.reset();
    for (int i = 0; i < 20000 && !first.IsCompleted(); ++i) {
        app->RunFrame();
        Engine::WebRequestEngine::Instance().Poll(1);
    }
    ASSERT_TRUE(first.IsCompleted());
    first.GetResult();
    second.GetResult();
    // The reply is a refusal, which would bring the panel up. With the gate gone the panel is left
    // alone.
    EXPECT_FALSE(panel.permision);
    EXPECT_EQ(server.RequestCount(LoginPath), 1);
}

TEST_F(PermisionGateTest, EmptyAccountIsSentAsAnEmptyText) {
    Answer(200);
    Press();
    ASSERT_EQ(server.Requests().size(), 1u);
    auto body = nlohmann::json::parse(server.Requests()[0].Body);
    // The fields are present and empty, not left out and not null.
    EXPECT_EQ(body["account"], "");
    EXPECT_EQ(body["password"], "");
    EXPECT_TRUE(gate->HasPassed());
}

TEST_F(PermisionGateTest, HostNameWithComIsResolvedByName) {
    // A table takes the place of real name lookup and leads the name to the local server.
    // SetCurrent returns the resolver it replaces, which is put back before the checks because the
    // setting is shared.
    auto previous = Engine::NameResolver::SetCurrent(std::make_shared<Engine::TableNameResolver>(
        std::map<std::string, std::vector<std::string>, std::less<>>{{"inner.example.com", {"127.0.0.1"}}}));
    gate = std::make_unique<PermisionGate>(panel, *settings, *store,
                                           [] { return std::string("inner.example.com"); });
    gate->port = server.Port();
    Answer(200);
    Press();
    Engine::NameResolver::SetCurrent(previous);
    EXPECT_TRUE(gate->HasPassed());
    EXPECT_EQ(server.RequestCount(LoginPath), 1);
}

TEST(PermisionGateDocumentTest, InnerServerIpOfTheDocument) {
    EXPECT_EQ(PermisionGate::InnerServerIpOf(R"({"InnerServerIp":"inner.example.com","HotFixUrl":"x"})"),
              "inner.example.com");
    // A missing field, a value that is not text and a document that does not parse give the same
    // answer, an empty optional, so the caller has one case to handle.
    EXPECT_EQ(PermisionGate::InnerServerIpOf(R"({"HotFixUrl":"x"})"), std::nullopt);
    EXPECT_EQ(PermisionGate::InnerServerIpOf(R"({"InnerServerIp":3})"), std::nullopt);
    EXPECT_EQ(PermisionGate::InnerServerIpOf("not json"), std::nullopt);
    EXPECT_EQ(PermisionGate::LoginAddress("10.0.0.1:3001"),
              "http://10.0.0.1:3001/api/v1/backstage/authority/closed_beta_account/login");
}

TEST(NetworkHelperTest, ResolvesNamesWithComAndParsesLiterals) {
    auto previous = Engine::NameResolver::SetCurrent(std::make_shared<Engine::TableNameResolver>(
        std::map<std::string, std::vector<std::string>, std::less<>>{
            {"game.example.com", {"10.1.2.3", "10.1.2.4"}}, {"v6.example.com", {"2001:db8::1"}}}));
    // Of the two addresses the first is taken.
    EXPECT_EQ(NetworkHelper::GetRealIp("game.example.com", 3001), "10.1.2.3:3001");
    // An IPv6 address contains colons itself, so it needs brackets to set the port apart.
    EXPECT_EQ(NetworkHelper::GetRealIp("v6.example.com", 3001), "[2001:db8::1]:3001");
    EXPECT_EQ(NetworkHelper::GetRealIp("192.168.0.7", 80), "192.168.0.7:80");
    EXPECT_THROW((void)NetworkHelper::GetRealIp("missing.example.com", 3001), std::runtime_error);
    // Has no ".com" and is no address either, so neither way of reading it works.
    EXPECT_THROW((void)NetworkHelper::GetRealIp("gamehost", 3001), std::runtime_error);
    // The address is valid, but the port is above 65535, the highest there is.
    EXPECT_THROW((void)NetworkHelper::GetRealIp("192.168.0.7", 70000), std::runtime_error);
    Engine::NameResolver::SetCurrent(previous);
}

// Places links at the top and further down: to a folder, to a nested folder, to a file and to
// nothing. Following one of the first three could destroy the file outside, whose survival is
// checked at the end.
TEST(DeleteHelperTest, RemovesLinksWithoutFollowingThem) {
    TempFolder root;
    const fs::path folder = root / "AllBundles";
    const fs::path outside = root / "outside";
    fs::create_directories(folder / "sub");
    fs::create_directories(outside / "keep");
    std::ofstream(outside / "keep/file") << "keep";
    std::ofstream(folder / "sub/file") << "x";
    fs::create_directory_symlink(outside, folder / "dirlink");
    fs::create_directory_symlink(outside / "keep", folder / "sub/nested");
    fs::create_symlink(outside / "keep/file", folder / "filelink");
    // Its target does not exist, so a plain exists check, which follows links, would overlook it
    // and leave the folder not empty.
    fs::create_symlink(root / "nowhere", folder / "dangling");

    DeleteHelper::DeleteDir(folder);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(fs::exists(outside / "keep/file"));

    DeleteHelper::DeleteDir(root / "missing");  // left alone
    EXPECT_FALSE(fs::exists(root / "missing"));
    // Here the folder to be emptied is itself a link. That is refused with an exception, as
    // emptying it would mean working on the target.
    fs::create_directory_symlink(outside, root / "linked");
    EXPECT_THROW(DeleteHelper::DeleteDir(root / "linked"), std::runtime_error);
    EXPECT_TRUE(fs::exists(outside / "keep/file"));
}

}  // namespace

}  // namespace ET::Tests
