// One attempt of the start sequence against a real HTTP server on 127.0.0.1 serving the
// configuration document: the fetch failure with its error line, report and event, the document
// checks, and the bundle settings of the server environment.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "SilentServer.h"
#include "clientconfig/MyInitState.h"
#include "clientconfig/NetworkConfigPath.h"
#include "clientconfig/ServerConfig.h"
#include "engine/EngineTestSupport.h"
#include "engine/catalog/ResourceManager.h"
#include "engine/device/Device.h"
#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/settings/MemorySettings.h"
#include "engine/settings/Settings.h"
#include "engine/ui/GameObject.h"
#include "engine/ui/Scene.h"
#include "engine/web/HttpFileServer.h"
#include "engine/web/WebRequestEngine.h"
#include "launcher/AssetComponentConfig.h"
#include "launcher/CryptoHelper.h"
#include "launcher/DownloadBundleHelper.h"
#include "launcher/HotFixUpdateStrHelper.h"
#include "launcher/LoadingUI.h"
#include "launcher/MyInit.h"
#include "launcher/SendErrorLogRequestTool.h"

namespace ET {
namespace {

using Engine::LogChannel;

// Compares the whole line as well as the channel, so a line that merely contains the text is not
// counted. The time-out test relies on this when it counts lines that read just "0".
size_t CountOf(const EngineTest::LogCapture& log, LogChannel channel, std::string_view text) {
    size_t count = 0;
    for (const auto& [c, line] : log.lines)
        count += c == channel && line == text ? 1 : 0;
    return count;
}

// Runs the launcher's attempt against a local server while the test itself moves the clock and the
// frames. Much of what the launcher reads and writes is static (hosts, server mode, AES key,
// bundle address, settings), so SetUp gives each test a known start and TearDown puts values back
// before the members are destroyed.
class StartSequence : public ::testing::Test {
protected:
    void SetUp() override {
        previousSettings = Engine::Settings::SetCurrent(std::make_shared<Engine::MemorySettings>());
        // Has to come before any Publish, which encrypts with the current key.
        BM::CryptoHelper::SetAesKey("Tessel0Config0K1");
        // An ofstream creates a file but no folder, so without this Publish would write nothing.
        std::filesystem::create_directories(folder / "Rampart");
        // Started before the lines below ask for its port, which goes into both the report port
        // and the document's host.
        server.Start();
        server.SetCannedResponse(SendErrorLogRequestTool::Path, {});
        // Reports go to the same server as the document, so Requests() holds both kinds and the
        // tests tell them apart by path.
        SendErrorLogRequestTool::ErrorLogPort = server.Port();
        NetworkConfigPath::Reset();
        NetworkConfigPath::SetHosts({"http://", "127.0.0.1:" + std::to_string(server.Port()),
                                     "127.0.0.1:" + std::to_string(server.Port())});
        NetworkConfigPath::InitConfigPath(ServerMode::Outer, false);
        ServerConfig::ServerMode = ServerMode::Outer;
        // This and the bundle address are results of an attempt; cleared here, a value found later
        // was written by the test's own run.
        MyInitState::VersionConfigStr.clear();
        BM::AssetComponentConfig::BundleServerUrl.clear();
        HotFixUpdateStrHelper::Instance().Init(0);
    }
    void TearDown() override {
        Engine::ResourceManager::Instance().Reset();
        SendErrorLogRequestTool::ErrorLogPort = 3001;
        NetworkConfigPath::Reset();
        ServerConfig::ServerMode = ServerMode::Outer;
        BM::CryptoHelper::SetAesKey("");
        Engine::Settings::SetCurrent(previousSettings);
    }

    // Wraps the encrypted text as the "data" string of an outer JSON object. The inner text is not
    // checked, so a test can publish something that is no JSON at all. The temporary stream closes
    // at the end of the statement, so the file is complete before a fetch starts, and a second
    // call replaces the first document.
    void Publish(const std::string& inner) {
        std::ofstream(folder / "Rampart" / "config.json")
            << "{\"data\":\"" << BM::CryptoHelper::Encrypt(inner) << "\"}";
    }

    // A launcher and its loading screen on the start scene.
    struct Launcher {
        // The members are initialised in the order they are declared: the object first, then the
        // two behaviours that are added to it. The struct holds references only, so its going out
        // of scope does not by itself destroy the object in the scene.
        explicit Launcher(Engine::SceneManager& scenes)
            : object(scenes.CreateObject("MyInit")),
              init(object.AddBehaviour<MyInit>(scenes, object)),
              loading(object.AddBehaviour<LoadingUI>(object)) {
            // Connects the two behaviours before an attempt runs; the tests then see the attempt's
            // effect on the screen through `loading`.
            init.LoadingUI = &loading;
        }
        Engine::GameObject& object;
        MyInit& init;
        LoadingUI& loading;
        // Lets a test write `init->loadStatus` for the MyInit behaviour and `init.loading` for the
        // screen next to it.
        MyInit* operator->() const { return &init; }
    };

    bool Run(Launcher& launcher) { return Run(launcher.init); }
    // Starts the attempt and drives it to its end: each pass moves the clock by 100 ms, runs one
    // frame and gives the web requests a moment to progress. The limit of 2000 passes is 200
    // seconds of test time, so an attempt that hangs ends the loop instead of blocking the test.
    bool Run(MyInit& init) {
        auto task = init.CheckAndLoadBundle();
        for (int i = 0; i < 2000 && !task.IsCompleted(); ++i) {
            clock->Advance(100);
            app->RunFrame();
            Engine::WebRequestEngine::Instance().WaitUntil([&] { return task.IsCompleted(); }, 1);
        }
        // Most failure tests expect false, which an unfinished attempt returns too; this check
        // keeps the two apart. The result is read only from a completed task.
        EXPECT_TRUE(task.IsCompleted());
        return task.IsCompleted() && task.GetResult();
    }

    // Returns the body of the last report since the requests were last reset, or an empty string
    // if none arrived.
    [[nodiscard]] std::string ErrorReport() const {
        std::string report;
        for (const auto& request : server.Requests())
            if (request.Path == SendErrorLogRequestTool::Path) report = request.Body;
        return report;
    }

    // Points the configuration document's host at `host` (this server's by default).
    void DocumentHost(const std::string& host) {
        NetworkConfigPath::Reset();
        NetworkConfigPath::SetHosts({"http://", host, host});
        NetworkConfigPath::InitConfigPath(ServerMode::Outer, false);
    }

    // Lets fire-and-forget requests (the error report) reach the server.
    void RunFrames(int count) {
        // The condition is never true, so each wait ends only by its limit. Twenty frames are 2000
        // ms of test time.
        for (int i = 0; i < count; ++i) {
            clock->Advance(100);
            app->RunFrame();
            Engine::WebRequestEngine::Instance().WaitUntil([] { return false; }, 1);
        }
    }

    // The three addresses differ, so the bundle address written afterwards shows which entry was
    // chosen.
    static constexpr const char* Complete =
        R"({"HotFixUrlOurer":"http://o/","HotFixUrlInner":"http://i/","HotFixUrlDebug":"http://d/"})";

    std::shared_ptr<Engine::Settings> previousSettings;
    EngineTest::TempFolder folder;
    // Declared after the folder whose path it takes. Members are destroyed in reverse order, so
    // the server goes before its folder does.
    Engine::HttpFileServer server{folder.Path()};
    // Time moves here only by the Advance calls, so a time-out of many seconds is reached in a few
    // quick passes and can be measured exactly.
    Engine::ScopedManualClock clock{1'000'000};
    Engine::ScopedApplication app;
    Engine::SceneManager scenes{"Start", *app};
};

// Nothing is published, so the server answers 404, and that code must turn up in the error line,
// the event name and the report.
TEST_F(StartSequence, AMissingDocumentLogsReportsAndOffersReload) {
    EngineTest::LogCapture log;
    Launcher init(scenes);
    EXPECT_FALSE(Run(init));
    RunFrames(20);
    EXPECT_TRUE(init.loading.reroadGo.ActiveSelf());
    EXPECT_TRUE(log.Contains(LogChannel::Error,
                             "获取配置失败：" + NetworkConfigPath::GetNetworkPath() + ",responseCode: 404"));
    EXPECT_TRUE(log.Contains(LogChannel::Info, "LoadServerVersionFileError404"));
    std::string report;
    for (const auto& request : server.Requests())
        if (request.Path == SendErrorLogRequestTool::Path) report = request.Body;
    EXPECT_EQ(report, R"({"err_code":300,"err_log":"404"})");
}

TEST_F(StartSequence, AServerThatNeverAnswersOrStallsFailsEachAttemptAtTheTimeOut) {
    Publish(Complete);
    Tests::SilentServer silent;
    struct Case {
        const char* what;
        bool silent;  // else this server stalls after the headers and a few bytes
        int timeoutSeconds;
    } cases[] = {{"accepts, never answers", true, BM::DownloadLimits::DefaultTimeoutSeconds},
                 {"stalls mid-body", false, BM::DownloadLimits::DefaultTimeoutSeconds},
                 {"a shorter time-out", true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DocumentHost(c.silent ? silent.Host() : "127.0.0.1:" + std::to_string(server.Port()));
        // A stall set for one case would otherwise still apply in the next.
        server.ClearFaults();
        if (!c.silent) server.SetFault("/Rampart/config.json", {.StallAfterBytes = 5});
        // Without this ErrorReport could return the report of the case before.
        server.ResetRequests();
        EngineTest::LogCapture log;
        Launcher init(scenes);
        init->documentLimits.TimeoutSeconds = c.timeoutSeconds;
        const int64_t start = clock->MonotonicMs();
        EXPECT_FALSE(Run(init));
        // Every attempt took the whole time-out, no more (frames are 100 ms).
        const int64_t attempts = BM::AssetComponentConfig::MaxDownLoadCount();
        EXPECT_GE(clock->MonotonicMs() - start, attempts * c.timeoutSeconds * 1000);
        // With a time-out of 2 seconds this allows 2300 ms for each attempt, three frames more
        // than the time-out; the check above it shows that none gave up early.
        EXPECT_LE(clock->MonotonicMs() - start, attempts * (c.timeoutSeconds * 1000 + 300));
        RunFrames(20);
        const std::string url = NetworkConfigPath::GetNetworkPath();
        // Exact counts: each attempt logs this line and the "0" line once, while the error lines
        // checked below are only required to be present.
        EXPECT_EQ(CountOf(log, LogChannel::Info, "下载Bundle失败 重试\nRequest timeout"), size_t(attempts));
        EXPECT_EQ(CountOf(log, LogChannel::Info, "0"), size_t(attempts));
        EXPECT_TRUE(log.Contains(LogChannel::Error, "下载资源失败: " + url));
        EXPECT_TRUE(log.Contains(LogChannel::Error, "获取配置失败：" + url + ",responseCode: 0"));
        EXPECT_TRUE(log.Contains(LogChannel::Info, "埋点事件：LoadServerVersionFileError0"));
        EXPECT_EQ(ErrorReport(), R"({"err_code":300,"err_log":"0"})");
        EXPECT_TRUE(init.loading.reroadGo.ActiveSelf());
        EXPECT_EQ(MyInitState::VersionConfigStr, "");
    }
}

// The first case fails in the fetch, the other two after it, and `fetched` switches the expected
// event and report accordingly. The outer case breaks the limit before anything is decrypted; the
// inner one has a valid outer layer and breaks it only in the decrypted text.
TEST_F(StartSequence, ADocumentOverTheSizeLimitIsAFailedFetchAndOneTooDeepDoesNotDecode) {
    struct Case {
        const char* what;
        std::string body;
        bool fetched;  // else the fetch fails as if no document arrived
        const char* logged;
    } cases[] = {
        // 2 MiB of brackets: refused as it arrives, never parsed.
        {"over the limit", std::string(2 << 20, '['), false, "获取配置失败："},
        {"outer layer too deep", "{\"data\":" + std::string(100, '[') + std::string(100, ']') + "}", true,
         "nested deeper than 64 levels"},
        {"inner layer too deep",
         "{\"data\":\"" + BM::CryptoHelper::Encrypt(std::string(100, '[') + std::string(100, ']')) + "\"}",
         true, "The decrypted configuration document is not JSON: nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written directly, because Publish would encrypt the body and wrap it in a valid outer
        // layer.
        std::ofstream(folder / "Rampart" / "config.json", std::ios::trunc) << c.body;
        server.ResetRequests();
        EngineTest::LogCapture log;
        Launcher init(scenes);
        EXPECT_FALSE(Run(init));
        RunFrames(20);
        EXPECT_TRUE(log.Contains(LogChannel::Error, c.logged));
        EXPECT_TRUE(init.loading.reroadGo.ActiveSelf());
        EXPECT_EQ(log.Contains(LogChannel::Info, "埋点事件：DecodeServerVersionFileError"), c.fetched);
        EXPECT_EQ(log.Contains(LogChannel::Info, "埋点事件：LoadServerVersionFileError0"), !c.fetched);
        // A document that arrived but does not decode sends no report. The frames run above give a
        // report time to arrive, so an empty result is not just a late one.
        EXPECT_EQ(ErrorReport(), c.fetched ? "" : R"({"err_code":300,"err_log":"0"})");
        if (!c.fetched) {
            // The body is 2 << 20 = 2097152 bytes, twice the limit named in the message.
            EXPECT_TRUE(log.Contains(
                LogChannel::Info,
                "下载Bundle失败 重试\nThe response body is larger than the limit of 1048576 bytes"));
        }
    }
}

// The second case fixes the order: both its inner and debug addresses are unusable, yet the debug
// one is reported, so debug is checked before inner. The fourth shows that a scheme without a host
// is refused, the last that the scheme's letter case does not matter.
TEST_F(StartSequence, DownloadServersMustBeWebAddressesCheckedInTheirOrder) {
    struct Case {
        const char* ourer;
        const char* inner;
        const char* debug;
        const char* problem;  // empty: usable
    } cases[] = {
        {"file:///tmp/content", "http://i/", "http://d/",
         "\"HotFixUrlOurer\" is not an http:// or https:// address"},
        {"http://o/", "ftp://i/", "d", "\"HotFixUrlDebug\" is not an http:// or https:// address"},
        {"http://o/", "/content", "https://d/", "\"HotFixUrlInner\" is not an http:// or https:// address"},
        {"http://o/", "http://i/", "http://", "\"HotFixUrlDebug\" is not an http:// or https:// address"},
        {"HTTPS://o/", "http://i/", "Http://d/", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ourer + std::string(" ") + c.inner + " " + c.debug);
        Publish(nlohmann::json{
            {"HotFixUrlOurer", c.ourer}, {"HotFixUrlInner", c.inner}, {"HotFixUrlDebug", c.debug}}
                    .dump());
        // The usable case writes this static; clearing it lets a refused case prove that it wrote
        // nothing.
        BM::AssetComponentConfig::BundleServerUrl.clear();
        EngineTest::LogCapture log;
        Launcher init(scenes);
        // Skips the update, so the result depends on the document alone and not on whether the
        // download server can be reached.
        init->BeIgnoreCheckAddressablesUpdate = true;
        const bool usable = *c.problem == '\0';
        EXPECT_EQ(Run(init), usable);
        EXPECT_EQ(log.Contains(LogChannel::Info, "埋点事件：DecodeServerVersionFileError"), !usable);
        if (!usable) {
            EXPECT_TRUE(log.Contains(LogChannel::Error, c.problem));
            EXPECT_EQ(BM::AssetComponentConfig::BundleServerUrl, "");
        } else {
            EXPECT_EQ(BM::AssetComponentConfig::BundleServerUrl, c.ourer);
        }
    }
}

// The first document is valid JSON with an empty debug entry, the second decrypts to text that is
// no JSON. Both end in the same event and leave the bundle address unwritten, but they differ in
// who offers the reload.
TEST_F(StartSequence, DocumentsWithoutEveryDownloadServerOrThatDoNotDecodeFail) {
    for (const std::string inner :
         {R"({"HotFixUrlOurer":"o","HotFixUrlInner":"i","HotFixUrlDebug":""})", "not json"}) {
        Publish(inner);
        EngineTest::LogCapture log;
        Launcher init(scenes);
        EXPECT_FALSE(Run(init)) << inner;
        EXPECT_TRUE(log.Contains(LogChannel::Info, "DecodeServerVersionFileError")) << inner;
        EXPECT_EQ(BM::AssetComponentConfig::BundleServerUrl, "");
        // A document that does not decode offers reload at once, as a failed fetch does; one without
        // a download server leaves that to the start sequence.
        EXPECT_EQ(init.loading.reroadGo.ActiveSelf(), inner == "not json") << inner;
    }
}

TEST_F(StartSequence, TheDownloadServerOfTheEnvironmentIsWrittenAndTheUpdateCanBeSkipped) {
    Publish(Complete);
    for (auto [mode, url] :
         {std::pair{ServerMode::Outer, "http://o/"}, std::pair{ServerMode::Inner, "http://i/"},
          std::pair{ServerMode::Debug, "http://d/"}}) {
        Launcher init(scenes);
        // The document stays the same and only the launcher's mode changes, so each pass must
        // replace the address left by the one before.
        init->ServerMode = mode;
        init->BeIgnoreCheckAddressablesUpdate = true;
        EXPECT_TRUE(Run(init));
        EXPECT_EQ(BM::AssetComponentConfig::BundleServerUrl, url);
        EXPECT_EQ(BM::AssetComponentConfig::DefaultBundlePackageName, "AllBundles");
        // The decrypted text is kept character for character, not parsed and written out again.
        EXPECT_EQ(MyInitState::VersionConfigStr, Complete);
        // Set when the update is skipped; the tests that leave the update on expect false.
        EXPECT_TRUE(init.loading.startUpdate);
        EXPECT_FALSE(init.loading.reroadGo.ActiveSelf());
    }
}

TEST_F(StartSequence, WithNothingToUpdateTheAttemptSucceeds) {
    Publish(Complete);
    Launcher init(scenes);
    // The update is not skipped here, so success includes the update step, which finds nothing to
    // do.
    EXPECT_TRUE(Run(init));
    EXPECT_EQ(init->loadStatus, Engine::AsyncOperationStatus::Succeeded);
    EXPECT_TRUE(init.loading.slider.ActiveSelf());
    EXPECT_FALSE(init.loading.startUpdate);
}

TEST_F(StartSequence, AFailedUpdateEndsTheAttemptAndARetryFetchesTheDocumentAgain) {
    // The catalog lies below the document's download server, where the server has none: the update
    // fails.
    auto& rm = Engine::ResourceManager::Instance();
    rm.Reset();
    // The placeholder is filled with the server chosen from the document, here giving a path below
    // /content, which is why the requests for /content/catalog.hash can be counted at the end.
    rm.Settings.RemoteCatalogUrl = "{BundleServerUrl}/catalog.json";
    rm.Settings.CatalogPublicKey = std::string(64, 'a');
    rm.Settings.CacheFolder = folder / "cache";
    Publish("{\"HotFixUrlOurer\":\"" + server.BaseUrl() +
            "/content\",\"HotFixUrlInner\":\"http://i\",\"HotFixUrlDebug\":\"http://d\"}");
    Launcher init(scenes);
    init.loading.slider.SetActive(false);  // as the reload button leaves it
    EXPECT_FALSE(Run(init));
    EXPECT_EQ(init->loadStatus, Engine::AsyncOperationStatus::Failed);
    // The attempt itself has to switch the slider back on, even though it then fails.
    EXPECT_TRUE(init.loading.slider.ActiveSelf());
    EXPECT_FALSE(init.loading.startUpdate);
    EXPECT_EQ(server.RequestCount("/Rampart/config.json"), 1);

    // The same launcher runs again; the count going from 1 to 2 shows that the document of the
    // first attempt is not reused.
    EXPECT_FALSE(Run(init));
    EXPECT_EQ(server.RequestCount("/Rampart/config.json"), 2);
    // Only a minimum, so an attempt may ask for the hash more than once.
    EXPECT_GE(server.RequestCount("/content/catalog.hash"), 2);
}

TEST_F(StartSequence, DestroyingTheLauncherDuringTheFetchEndsTheRun) {
    Publish(Complete);
    // Holds the answer back so that the launcher is destroyed while its request is still open.
    server.SetFault("/Rampart/config.json", {.DelayMs = 50});
    auto launcher = std::make_unique<Launcher>(scenes);
    // Started by hand instead of through Run, which would leave no point between the start and the
    // end at which to destroy the launcher.
    auto task = launcher->init.CheckAndLoadBundle();
    // From here on the test touches only the task, no longer the references in the launcher.
    scenes.Destroy(launcher->object);
    for (int i = 0; i < 2000 && !task.IsCompleted(); ++i) {
        clock->Advance(100);
        app->RunFrame();
        Engine::WebRequestEngine::Instance().WaitUntil([&] { return task.IsCompleted(); }, 1);
    }
    // An assertion that ends the test, because the result must not be read from an unfinished
    // task.
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_FALSE(task.GetResult());
}

}  // namespace
}  // namespace ET
