// Whole boots of the client in this process, as the client host runs them: a real HTTP server on
// 127.0.0.1 serving the configuration document and the content (enciphered bundles, a signed
// catalog), the demo game's real code modules, a real settings file, and a manual clock driving the
// frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DemoModules.h"
#include "SilentServer.h"
#include "clientconfig/NetworkConfigPath.h"
#include "clientconfig/ServerConfig.h"
#include "codemodules/CodeModuleLoader.h"
#include "codemodules/MyCodeLoader.h"
#include "codemodules/ResidentModules.h"
#include "content/ContentPublisher.h"
#include "content/LarkAddressableManager.h"
#include "engine/EngineTestSupport.h"
#include "engine/catalog/ContentCatalog.h"
#include "engine/catalog/ResourceManager.h"
#include "engine/device/Device.h"
#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/settings/Settings.h"
#include "engine/trace/TraceRecorder.h"
#include "engine/ui/DebugOverlay.h"
#include "engine/ui/GameObject.h"
#include "engine/web/HttpFileServer.h"
#include "engine/web/WebRequest.h"
#include "engine/web/WebRequestEngine.h"
#include "launcher/AnalyticsHelper.h"
#include "launcher/ClientHost.h"
#include "launcher/CryptoHelper.h"
#include "launcher/HotFixUpdateStrHelper.h"
#include "launcher/LoadingUI.h"
#include "launcher/MyInit.h"
#include "launcher/PermisionGate.h"
#include "launcher/SendErrorLogRequestTool.h"
#include "runtime/game/Game.h"
#include "runtime/services/Options.h"

namespace ET::Tests {
namespace {

using Engine::LogChannel;

// The order matters. The bundle is filled, the modules are loaded and the registered types are
// compared in this order, so a module added here has to stand where the loader is to register it.
const std::vector<std::string> GameModules{"Tessel.Model", "Tessel.ModelView", "Tessel.Hotfix",
                                           "Tessel.HotfixView"};

// A terminal a person sits at (or not); what is drawn is dropped.
class TestTerminal final : public Engine::TerminalIo {
public:
    explicit TestTerminal(bool interactive) : interactive(interactive) {}
    [[nodiscard]] bool Interactive() const override { return interactive; }
    // Text from all writes is joined, so a test can search everything drawn since the terminal was
    // made.
    void Write(std::string_view text) override { written += text; }
    // No key is ever typed. The tests press buttons through the screen objects instead.
    std::string ReadAvailable() override { return {}; }
    std::string written;

private:
    bool interactive;
};

// Keeps the order of the types, because the callers compare registration order as well as content.
std::vector<std::string> Names(const std::vector<const Type*>& types) {
    std::vector<std::string> names;
    for (const Type* type : types)
        names.push_back(type->FullName());
    return names;
}

// Sets up one complete boot environment per test: a temporary folder for content and device data,
// a local server, a manual clock and settings that point at them. A test publishes what it needs,
// changes the settings, boots a host and then runs frames. Boot alone finishes nothing that waits
// for the network or the clock.
class Boot : public ::testing::Test {
protected:
    Boot() {
        // Points the user configuration folder into the temporary one, so a boot neither reads nor
        // changes the configuration of the person running the tests.
        env.Set("XDG_CONFIG_HOME", (folder / "config").c_str());
        std::filesystem::create_directories(folder / "www" / "Rampart");
        std::filesystem::create_directories(folder / "www" / "content");
        // Started before the settings are filled in below, because they take their port from the
        // running server.
        server.Start();
        server.SetCannedResponse(SendErrorLogRequestTool::Path, {});
        // A new key pair for each test: the private half signs the catalog in PublishContent, the
        // public half goes into the settings and lets the client check it.
        auto keys = Lark::ContentPublisher::GenerateSigningKey();
        signingKey = keys.PrivateKeyPem;
        settings.DataFolder = folder / "data";
        std::string host = "127.0.0.1:" + std::to_string(server.Port());
        // The scheme comes first, then two hosts. Both are this server, so either environment
        // finds its document here.
        settings.Hosts = {"http://", host, host};
        // The key is 16 characters long, the size of an AES-128 key. A five-character key is
        // rejected at start, as a later test shows.
        settings.ConfigDocumentKey = "Tessel0Config0K1";
        BM::CryptoHelper::SetAesKey(settings.ConfigDocumentKey);  // what the publisher encrypts with
        settings.CatalogPublicKey = keys.PublicKeyBase64;
        settings.ErrorLogHosts = {{"Outer", "127.0.0.1"}, {"Inner", "127.0.0.1"}, {"Debug", "127.0.0.1"}};
        settings.ErrorLogPort = server.Port();
        settings.LoginPort = server.Port();
        settings.BuiltinModulesFolder = TESSEL_DEMO_MODULE_DIR;
    }
    ~Boot() override {
        // The host is destroyed first, while the singletons reset below still stand. Everything
        // after it is process-wide state that the next test would otherwise inherit: the loader,
        // the resource manager, the configuration path, the server mode, the logger, the key and
        // the settings.
        host.reset();
        Game::Close();
        MyCodeLoader::SetInstance(nullptr);
        Engine::ResourceManager::Instance().Reset();
        Lark::LarkAddressableManager::ResetState();
        NetworkConfigPath::Reset();
        ServerConfig::ServerMode = ServerMode::Outer;
        ServerConfig::BeUseSDK = true;
        SendErrorLogRequestTool::ErrorLogPort = 3001;
        Options::SetInstance(std::make_shared<Options>());
        Log::InitLog(nullptr);
        BM::CryptoHelper::SetAesKey("");
        Engine::Settings::SetCurrent(nullptr);
        AnalyticsHelper::SetInstance(nullptr);
        Engine::Device::SetPersistentDataPath({});
    }

    // The configuration document, its download servers on this server's "/content".
    void PublishDocument(std::string debugServer = "") {
        std::string content = server.BaseUrl() + "/content";
        // An empty argument means this server's own content folder. A test that wants a document
        // with an empty debug address therefore has to write the file itself.
        if (debugServer.empty()) debugServer = content;
        nlohmann::json inner{{"HotFixUrlOurer", content},
                             {"HotFixUrlInner", content},
                             {"HotFixUrlDebug", debugServer},
                             {"InnerServerIp", "127.0.0.1"}};
        // The document has two layers: the inner JSON is encrypted to a string, and that string is
        // the "data" field of a plain outer JSON. The key set in the constructor must still be in
        // place here.
        std::string document = nlohmann::json{{"data", BM::CryptoHelper::Encrypt(inner.dump())}}.dump();
        // The first path serves the normal start, the second the closed-beta gate. Both get the
        // same text, and a test may later break or remove just one of them.
        for (auto path : {"Rampart/config.json", "Kelvane/Rampart/DebugConfig/config.json"}) {
            std::filesystem::create_directories((folder / "www" / path).parent_path());
            std::ofstream(folder / "www" / path) << document;
        }
    }

    // One enciphered bundle holding the four game modules as raw byte assets, and a signed catalog,
    // as the content publisher writes them. Without `withHash` the catalog, still signed, gives the
    // bundle no hash to check it against.
    void PublishContent(bool withHash = true) {
        Lark::PublishGroup code{.Name = "code", .Encryption = Lark::EncrypyType::AESStreamProcessorWithSeek};
        // Each module is stored under the address by which the code loader asks for it, so the
        // name gets the ".dll" ending although the file on disk has another one.
        for (const std::string& name : GameModules)
            code.Assets.push_back({MyCodeLoader::AddressOf(name + ".dll"), ReadBytes(DemoModulePath(name))});
        const auto out = folder / "www" / "content";
        static_cast<void>(
            Lark::ContentPublisher::Publish({code}, {.OutFolder = out, .SigningKey = signingKey}));
        // The normal case ends here with the publisher's own files. The rest rewrites the catalog
        // it has just written.
        if (withHash) return;
        auto catalog = nlohmann::json::parse(std::ifstream(out / "catalog.json"));
        // Only locations that carry bundle data have a hash to blank. The others are left as they
        // are.
        for (auto& location : catalog["Locations"])
            if (location.contains("Data")) location["Data"]["Hash"] = "";
        const std::string json = catalog.dump();
        // The signature and the catalog hash below are made over exactly these bytes, the ones
        // written to the file. The catalog itself therefore still verifies, and the missing bundle
        // hash is the only thing left to object to.
        const std::vector<uint8_t> bytes(json.begin(), json.end());
        std::ofstream(out / "catalog.json", std::ios::trunc) << json;
        std::ofstream(out / "catalog.sig", std::ios::trunc)
            << Engine::ContentCatalog::Sign(bytes, signingKey);
        std::ofstream(out / "catalog.hash", std::ios::trunc)
            << Engine::WebRequest::ContentHash(bytes.data(), bytes.size());
    }

    // Makes the host; in Builtin mode the loader sees the resident modules and the four linked in,
    // whatever other tests of this process loaded.
    ClientHost& MakeHost(Engine::TerminalIo* terminal = nullptr) {
        // The old host goes before the new one is made. Assignment alone would build the new host
        // first and have two alive at once, sharing the process-wide singletons.
        host.reset();
        host = std::make_unique<ClientHost>(settings, ClientRunOptions{.terminal = terminal});
        // Installed between making the host and booting it. The folder is copied into the lambda,
        // so changing the settings afterwards does not affect a host that already exists.
        MyCodeLoader::Instance().ListModules = [folder = settings.BuiltinModulesFolder] {
            std::vector<const Module*> modules{&ResidentModules::FromHotFix(), &ResidentModules::Base(),
                                               &ResidentModules::LarkAddressableRuntime()};
            // Without a folder the loader sees the resident modules only, which forces the game
            // modules to come from the downloaded content.
            if (folder.empty()) return modules;
            for (const std::string& name : GameModules)
                modules.push_back(&CodeModuleLoader::LoadFromPath(folder / (name + ".so")));
            return modules;
        };
        return *host;
    }

    ClientHost& BootHost(Engine::TerminalIo* terminal = nullptr) {
        // Returns as soon as Boot does. Reaching a state such as Entered takes frames, which the
        // caller runs.
        MakeHost(terminal).Boot();
        return *host;
    }

    // Runs frames of 100 ms until `done` holds or the host decided an exit code.
    template <class Done>
    bool RunUntil(Done done, int maxFrames = 3000) {
        // A condition that already holds runs no frame. The cap of 3000 frames stands for 3000 x
        // 100 ms = 300 s of game time, so the client's own delays and timeouts can pass in it.
        for (int i = 0; i < maxFrames && !done(); ++i) {
            // The clock moves before the frame, so the frame already sees the new time. Only the
            // web wait below takes real time, at most 1 ms a frame, for the actual network
            // traffic.
            clock->Advance(100);
            app->RunFrame();
            Engine::WebRequestEngine::Instance().WaitUntil([&] { return done(); }, 1);
        }
        return done();
    }
    bool RunUntilState(MyInit::StartRunState state) {
        // The state is compared for equality between frames, so this suits states in which the
        // launcher stays.
        return RunUntil([&] { return host->Launcher().RunState() == state; });
    }
    void RunFrames(int count) {
        // The condition never holds, so exactly this many frames run, each of them 100 ms long on
        // the manual clock.
        RunUntil([] { return false; }, count);
    }

    // Reads the once-per-device mark of an event from the client's settings: 1 when it was marked,
    // 0 when it never was.
    [[nodiscard]] int Marker(const char* event) const { return Engine::Settings::Current().GetInt(event); }
    [[nodiscard]] std::string ErrorReport() const {
        std::string report;
        // Later reports overwrite earlier ones, so the result is the body of the last one, or
        // empty when none was sent.
        for (const auto& request : server.Requests())
            if (request.Path == SendErrorLogRequestTool::Path) report = request.Body;
        return report;
    }

    // The order of these members matters. The server's initializer uses the folder, so the folder
    // comes first, and destruction runs backwards: the application and the clock go before the
    // server, and the folder is removed after the server that reads from it.
    EngineTest::ScopedEnv env;
    EngineTest::TempFolder folder;
    Engine::HttpFileServer server{folder / "www"};
    Engine::ScopedManualClock clock{1'772'323'200'000};
    Engine::ScopedApplication app;
    std::string signingKey;
    LaunchSettings settings;
    // Empty until MakeHost runs. Tests clear it to act out a restart, while the temporary folder
    // with the device data stays.
    std::unique_ptr<ClientHost> host;
};

TEST_F(Boot, BuiltinModulesAreRegisteredInOrderAndEntered) {
    PublishDocument();
    PublishContent();
    EngineTest::LogCapture log;
    BootHost();
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered)) << host->Launcher().RunError();

    MyCodeLoader& loader = MyCodeLoader::Instance();
    // The expected order is the FromHotFix module, Base, then the game modules as listed.
    // LarkAddressableRuntime is offered to the loader too, but none of its types are expected
    // among the registered ones.
    std::vector<std::string> expected = Names(ResidentModules::FromHotFix().GetTypes());
    for (const Module* module : {&ResidentModules::Base()}) {
        auto names = Names(module->GetTypes());
        expected.insert(expected.end(), names.begin(), names.end());
    }
    for (const std::string& name : GameModules) {
        auto names = Names(CodeModuleLoader::LoadFromPath(DemoModulePath(name)).GetTypes());
        expected.insert(expected.end(), names.begin(), names.end());
    }
    EXPECT_EQ(Names(loader.GetTypes()), expected);
    // Counts the game modules only. The resident modules are registered but are not among the
    // hot-fix assemblies.
    EXPECT_EQ(loader.hotFixAssemblies.size(), 4u);
    EXPECT_TRUE(loader.Update) << "the entry point installed the frame hooks";
    EXPECT_EQ(Marker("InitCodeStart"), 1);
    EXPECT_EQ(Marker("InitCodeEnd"), 1);
    EXPECT_EQ(Marker("DownloadUpdateFileEnd"), 1);
    EXPECT_EQ(host->LoadingScreen().tipText.text, HotFixUpdateStrHelper::Instance().GetStr(12));
    EXPECT_TRUE(log.Contains(LogChannel::Info, "------------结束检查并初始化bundle-----"));
    EXPECT_FALSE(host->ExitCode().has_value());

    // The init animation runs on, nobody waiting for it: ten steps of 500 ms.
    RunFrames(60);
    // Sixty frames are 6 s, longer than the animation's 10 x 500 ms = 5 s, so it has ended. Its
    // last step shows 9 percent, not 10, and the slider agrees at 0.09.
    EXPECT_EQ(host->LoadingScreen().text.text, "9.00%");
    EXPECT_FLOAT_EQ(host->LoadingScreen().slider.Value(), 0.09f);

    // The game code hides the loading screen when its first screen is up.
    MyInit::CloseLoadingUIAction.Invoke();
    EXPECT_FALSE(host->LoadingScreen().gameObject.ActiveSelf());
}

TEST_F(Boot, InterpretedModulesComeFromTheVerifiedContent) {
    PublishDocument();
    PublishContent();
    settings.CodeMode = CodeMode::Interpreted;
    // With the folder cleared, the loader is offered no built-in game modules, so those found
    // below can only have come from the bundle.
    settings.BuiltinModulesFolder.clear();
    BootHost();
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered)) << host->Launcher().RunError();

    MyCodeLoader& loader = MyCodeLoader::Instance();
    ASSERT_EQ(loader.hotFixAssemblies.size(), 4u);
    std::vector<std::string> types = Names(loader.GetTypes());
    size_t resident =
        ResidentModules::FromHotFix().GetTypes().size() + ResidentModules::Base().GetTypes().size();
    // The resident types come first in the registered list. Skipping that many leaves the types of
    // the game modules.
    std::vector<std::string> game(types.begin() + static_cast<long>(resident), types.end());
    std::vector<std::string> expected;
    for (const std::string& name : GameModules) {
        // Modules loaded from content are found by the name they were published under, including
        // ".dll".
        auto names = Names(loader.HotFixAssembly(name + ".dll").GetTypes());
        expected.insert(expected.end(), names.begin(), names.end());
    }
    EXPECT_EQ(game, expected);
    EXPECT_TRUE(loader.Update);
    EXPECT_EQ(Marker("InitCodeEnd"), 1);
    EXPECT_GE(server.RequestCount("/content/code.bundle"), 1);
}

TEST_F(Boot, WithTheUpdateSkippedInterpretedModulesComeFromTheCachedContent) {
    PublishDocument();
    PublishContent();
    settings.CodeMode = CodeMode::Interpreted;
    BootHost();
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered)) << host->Launcher().RunError();
    // The first boot has filled the data folder. Destroying the host and closing the game acts out
    // the end of that process, and the second boot starts from what was kept on disk.
    host.reset();
    Game::Close();

    // The server can no longer supply the bundle, so the second boot succeeds only if the cached
    // copy is used. The request counts are cleared so that only the second boot is counted.
    std::filesystem::remove(folder / "www" / "content" / "code.bundle");
    server.ResetRequests();
    settings.BeIgnoreCheckAddressablesUpdate = true;
    BootHost();
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered)) << host->Launcher().RunError();
    EXPECT_EQ(MyCodeLoader::Instance().hotFixAssemblies.size(), 4u);
    EXPECT_EQ(server.RequestCount("/content/code.bundle"), 0);
    // Skipping the update also skips the question whether the catalog has changed.
    EXPECT_EQ(server.RequestCount("/content/catalog.hash"), 0);
}

TEST_F(Boot, CodeFromABundleWithoutAHashIsNotLoaded) {
    PublishDocument();
    PublishContent(/*withHash=*/false);
    settings.CodeMode = CodeMode::Interpreted;
    EngineTest::LogCapture log;
    BootHost();
    // Waits for the exit code and not for the state, because this failure has to end the client as
    // well.
    ASSERT_TRUE(RunUntil([&] { return host->ExitCode().has_value(); }));
    EXPECT_EQ(host->ExitCode(), 1);
    EXPECT_EQ(host->Launcher().RunState(), MyInit::StartRunState::Failed);
    EXPECT_NE(host->Launcher().RunError().find("did not pass verification"), std::string::npos)
        << host->Launcher().RunError();
    EXPECT_TRUE(MyCodeLoader::Instance().hotFixAssemblies.empty());
    EXPECT_FALSE(MyCodeLoader::Instance().Update);
    EXPECT_EQ(Marker("InitCodeEnd"), 0);
    // A code module that fails verification is final. Unlike a failed download, it offers no
    // reload.
    EXPECT_FALSE(host->LoadingScreen().reroadGo.ActiveSelf());
    EXPECT_TRUE(log.Contains(LogChannel::Error, "did not pass verification"));
}

// Why a boot failed reaches the log at error level and the host's failure line.
TEST_F(Boot, TheReasonABootFailedIsLoggedAndOnTheFailureLine) {
    struct Case {
        const char* name;
        // Applied after publishing, to the files or to the settings, so that each case starts from
        // a complete and valid publication and differs in one thing.
        std::function<void(const std::filesystem::path& content, LaunchSettings& settings)> fault;
        const char* reason;
    };
    const Case cases[] = {
        {"a tampered catalog signature",
         [](const std::filesystem::path& content, LaunchSettings&) {
             std::ofstream(content / "catalog.sig", std::ios::trunc) << std::string(128, '0');
         },
         "The content catalog signature does not verify"},
        {"a bundle that fails its hash",
         [](const std::filesystem::path& content, LaunchSettings&) {
             auto path = content / "code.bundle";
             auto bytes = ReadBytes(path);
             // Flips one bit in the middle of the bundle. The size stays the same, so only the
             // hash can tell the difference.
             bytes[bytes.size() / 2] ^= 0x20;
             std::ofstream(path, std::ios::binary | std::ios::trunc)
                 .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
         },
         "Unable to load asset bundle from : "},
        {"a code module that does not open (a wrong cipher setting)",
         [](const std::filesystem::path&, LaunchSettings& settings) {
             settings.CodeMode = CodeMode::Interpreted;
             settings.BuiltinModulesFolder.clear();
             // The content itself is left intact and passes its hash. Only the client's password
             // differs, so the bundle fails when it is opened.
             settings.BundleSeekPassword = "not-the-password";
         },
         "could not be loaded: Invalid path in AssetBundleProvider: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PublishDocument();
        PublishContent();
        // Without this, content cached by an earlier case could be used and the fault placed on
        // the server would never be met.
        std::filesystem::remove_all(settings.DataFolder);
        c.fault(folder / "www" / "content", settings);
        EngineTest::LogCapture log;
        BootHost();
        ASSERT_TRUE(RunUntil([&] { return host->ExitCode().has_value(); }));
        EXPECT_EQ(host->ExitCode(), 1);
        std::string failureLine;
        // The host's own failure line is recognised by the words "the start sequence". If several
        // match, the last one counts.
        for (const auto& [channel, text] : log.lines)
            if (channel == LogChannel::Error && text.find("the start sequence") != std::string::npos)
                failureLine = text;
        EXPECT_NE(failureLine.find(c.reason), std::string::npos) << failureLine;
        size_t logged = 0;
        // Looks for the reason a second time, in a line other than the failure line, at error or
        // exception level. Comparing the texts keeps the failure line from being counted as its
        // own confirmation.
        for (const auto& [channel, text] : log.lines)
            logged += (channel == LogChannel::Error || channel == LogChannel::Exception) &&
                      text.find(c.reason) != std::string::npos && text != failureLine;
        EXPECT_GE(logged, 1u);
        // Only the case with the wrong cipher setting must also explain that the bytes do not open
        // through the cipher.
        if (c.fault && std::string(c.name).find("cipher") != std::string::npos) {
            EXPECT_NE(failureLine.find("do not open as a bundle through its cipher"), std::string::npos)
                << failureLine;
        }
        // Ends this case and puts back the settings that a fault may have changed, so the next
        // case starts from the fixture's values.
        host.reset();
        Game::Close();
        settings.CodeMode = CodeMode::Builtin;
        settings.BuiltinModulesFolder = TESSEL_DEMO_MODULE_DIR;
        settings.BundleSeekPassword.clear();
    }
}

TEST_F(Boot, ReloadModeRegistersTheResidentTypesAndEntersNothing) {
    PublishDocument();
    PublishContent();
    settings.CodeMode = CodeMode::Reload;
    settings.LogicFolder = folder / "logic";
    std::filesystem::create_directories(settings.LogicFolder);
    // Puts a logic file where reload mode looks, and the call below still throws. The failure is
    // therefore about the modules that are not loaded and not about an empty folder.
    std::filesystem::copy_file(DemoModulePath("Tessel.Hotfix"), settings.LogicFolder / "Logic_1.dll");
    BootHost();
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered)) << host->Launcher().RunError();
    MyCodeLoader& loader = MyCodeLoader::Instance();
    EXPECT_TRUE(loader.hotFixAssemblies.empty());
    EXPECT_FALSE(loader.Update);
    EXPECT_EQ(Marker("InitCodeEnd"), 1);
    // No module is there to reload the logic with: a clear error, nothing loaded.
    const size_t registered = loader.GetTypes().size();
    EXPECT_THROW(loader.LoadLogic(), InvalidOperationException);
    // The failed reload must not leave a half-registered set of types behind.
    EXPECT_EQ(loader.GetTypes().size(), registered);
}

TEST_F(Boot, AMissingDocumentIsReportedAndEndsWithTheReloadPanel) {
    EngineTest::LogCapture log;
    // Nobody sits at this terminal, so the client has to end by itself after the failure instead
    // of waiting for a press of reload.
    TestTerminal terminal(false);
    BootHost(&terminal);
    EXPECT_EQ(host->LoadingScreen().tipText.text, HotFixUpdateStrHelper::Instance().GetStr(11));
    ASSERT_TRUE(RunUntil([&] { return host->ExitCode().has_value(); }));
    EXPECT_EQ(host->ExitCode(), 1);
    RunFrames(20);  // the report nobody awaits reaches the server
    EXPECT_TRUE(host->LoadingScreen().reroadGo.ActiveSelf());
    EXPECT_TRUE(log.Contains(LogChannel::Error,
                             "获取配置失败：" + NetworkConfigPath::GetNetworkPath() + ",responseCode: 404"));
    EXPECT_TRUE(log.Contains(LogChannel::Info, "埋点事件：LoadServerVersionFileError404"));
    // The report carries the HTTP status as text. RunFrames above gave it the time to arrive.
    EXPECT_EQ(ErrorReport(), R"({"err_code":300,"err_log":"404"})");
    EXPECT_EQ(Marker("LoadServerVersionFileError404"), 0) << "failure codes are never marked";
    std::ifstream events(AnalyticsHelper::Instance().Sdk().EventsPath());
    bool wrongList = false;
    // The events file holds one JSON object per line. If the event occurs more than once, the last
    // one decides.
    for (std::string line; std::getline(events, line);) {
        auto event = nlohmann::json::parse(line);
        if (event["#event_name"] == "Login_list_wrong")
            wrongList = event["properties"]["list_wrong_code"] == 404;
    }
    EXPECT_TRUE(wrongList);
    EXPECT_TRUE(log.Contains(LogChannel::Error, "nobody can press reload"));
    EXPECT_FALSE(terminal.written.empty());
}

TEST_F(Boot, AtAnInteractiveTerminalTheLogGoesToTheLogFile) {
    settings.LogFile = folder / "client.log";
    TestTerminal terminal(true);
    BootHost(&terminal);
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::ReloadOffered));
    // The host goes first and the logger is replaced next. Only then is the log file closed and
    // complete enough to read.
    host.reset();
    Log::InitLog(nullptr);  // the writer closes its file
    std::ifstream file(settings.LogFile);
    std::string log((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(log.find("获取配置失败："), std::string::npos) << log;
    EXPECT_NE(log.find("------------开始检查并初始化bundle-----------"), std::string::npos);
}

TEST_F(Boot, ADocumentWithoutTheDebugServerFailsInEveryEnvironment) {
    PublishDocument(/*debugServer=*/"");
    // An empty "HotFixUrlDebug": publish the document by hand.
    nlohmann::json inner{{"HotFixUrlOurer", "o"}, {"HotFixUrlInner", "i"}, {"HotFixUrlDebug", ""}};
    // Overwrites only the document of the normal start, which is the one read here, as this boot
    // runs in the default server mode.
    std::ofstream(folder / "www" / "Rampart" / "config.json")
        << nlohmann::json{{"data", BM::CryptoHelper::Encrypt(inner.dump())}}.dump();
    EngineTest::LogCapture log;
    TestTerminal terminal(true);
    BootHost(&terminal);
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::ReloadOffered));
    EXPECT_TRUE(host->LoadingScreen().reroadGo.ActiveSelf());
    // The default mode takes its address from another field, which is filled in. The empty debug
    // address alone makes the whole document count as undecodable.
    EXPECT_TRUE(log.Contains(LogChannel::Info, "埋点事件：DecodeServerVersionFileError"));
    // The success marker stays unset, so a later start with a good document can still report it.
    EXPECT_EQ(Marker("DecodeServerVersionFileEnd"), 0);
    EXPECT_FALSE(host->ExitCode().has_value()) << "a person can press reload";
}

TEST_F(Boot, AfterAFailedUpdateReloadRunsEverythingAgain) {
    PublishDocument();  // no content: the catalog check fails
    TestTerminal terminal(true);
    BootHost(&terminal);
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::ReloadOffered));
    EXPECT_EQ(server.RequestCount("/Rampart/config.json"), 1);
    LoadingUI& screen = host->LoadingScreen();
    EXPECT_TRUE(screen.slider.ActiveSelf());

    // The content appears only now, between the failed attempt and the reload, so the second run
    // finds what the first one missed.
    PublishContent();
    // Click returns true only when the press was taken, which also shows that the button was
    // usable.
    ASSERT_TRUE(screen.reroadButton.Click());
    EXPECT_FALSE(screen.reroadGo.ActiveSelf());
    EXPECT_FALSE(screen.slider.ActiveSelf());
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered)) << host->Launcher().RunError();
    // The second request shows that reload starts over from the configuration document and does
    // not resume at the step that failed.
    EXPECT_EQ(server.RequestCount("/Rampart/config.json"), 2);
    EXPECT_TRUE(screen.slider.ActiveSelf()) << "the first progress report shows the slider again";
}

TEST_F(Boot, SkippingTheUpdateLoadsTheCodeAndKeepsShowingStringZero) {
    PublishDocument();
    // No content is published in this test, so a boot that did not skip the update would fail. The
    // code comes from the built-in modules.
    settings.BeIgnoreCheckAddressablesUpdate = true;
    EngineTest::LogCapture log;
    BootHost();
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered)) << host->Launcher().RunError();
    RunFrames(3);
    EXPECT_EQ(host->LoadingScreen().tipText.text, HotFixUpdateStrHelper::Instance().GetStr(0));
    EXPECT_EQ(Marker("DownloadUpdateFileEnd"), 0);
    EXPECT_EQ(server.RequestCount("/content/catalog.hash"), 0);
    EXPECT_TRUE(log.Contains(LogChannel::Error, "BeIgnoreCheckAddressablesUpdate = True"));
}

TEST_F(Boot, ServerSelectionWaitsForTheTesterAndKeepsTheDocumentAddress) {
    PublishDocument();
    settings.BeUseServerSellect = true;
    BootHost();
    RunFrames(5);
    LoadingUI& screen = host->LoadingScreen();
    EXPECT_TRUE(screen.sellectServerGo.ActiveSelf());
    EXPECT_EQ(Marker("SessionBegin"), 0);
    // Until the tester confirms, the client sends nothing at all, neither for the document nor for
    // reports.
    EXPECT_EQ(server.TotalRequestCount(), 0);
    // Taken before the choice, to compare with the address in use after it.
    const std::string outer = NetworkConfigPath::releaseConfigPath();

    // Entry 1 of the list is the Inner environment, as the checks below confirm.
    screen.sellectServerDropdown.SetValue(1);
    ASSERT_TRUE(screen.sellectServerConfirmButton.Click());
    EXPECT_FALSE(screen.sellectServerGo.ActiveSelf());
    EXPECT_EQ(ServerConfig::ServerMode, ServerMode::Inner);
    EXPECT_EQ(host->Launcher().ServerMode, ServerMode::Inner);
    EXPECT_TRUE(screen.permision.ActiveSelf()) << "the closed-beta gate opens";
    // The choice changes the server mode but not the document address: it was settled before the
    // tester chose and stays the release one.
    EXPECT_EQ(NetworkConfigPath::GetNetworkPath(), outer);
    EXPECT_EQ(Marker("SessionBegin"), 1);
}

// Starts in Inner mode, in which the closed-beta login gate opens before the start sequence. Until
// a login is accepted the run state stays NotStarted.
class BootGate : public Boot {
protected:
    BootGate() {
        settings.ServerMode = ServerMode::Inner;
        PublishDocument();
        PublishContent();
    }
    // The HTTP status is 200 in either case. The verdict is the code in the JSON body: 200 accepts
    // the account and the 201 used below refuses it.
    void AnswerLogin(int code) {
        server.SetCannedResponse("/api/v1/backstage/authority/closed_beta_account/login",
                                 {200, nlohmann::json{{"code", code}}.dump()});
    }
};

TEST_F(BootGate, AnAcceptedLoginStartsTheClientAndIsRememberedNextTime) {
    AnswerLogin(200);
    BootHost();
    LoadingUI& screen = host->LoadingScreen();
    ASSERT_TRUE(screen.permision.ActiveSelf());
    EXPECT_EQ(screen.inputFieldAccount.Text(), "");
    screen.inputFieldAccount.SetText("alice");
    screen.inputFieldPassword.SetText("s3cret");
    RunFrames(1);
    ASSERT_TRUE(screen.permisionButton.Click());
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered)) << host->Launcher().RunError();
    EXPECT_EQ(Engine::Settings::Current().GetString(PermisionAccount::AccountKey), "alice");
    std::string login;
    for (const auto& request : server.Requests())
        if (request.Path.ends_with("/login")) login = request.Body;
    EXPECT_NE(login.find(R"("account":"alice")"), std::string::npos) << login;

    // A new host on the same data folder, as at the next start of the client. The typed account
    // and password must come back from the saved settings.
    host.reset();
    Game::Close();
    BootHost();
    EXPECT_EQ(host->LoadingScreen().inputFieldAccount.Text(), "alice");
    EXPECT_EQ(host->LoadingScreen().inputFieldPassword.Text(), "s3cret");
}

TEST_F(BootGate, ADocumentThatCannotBeFetchedAgainIsARefusal) {
    AnswerLogin(200);
    BootHost();
    RunFrames(1);
    // The document is still there while the client boots and is removed before the button is
    // pressed, so it is the fetch made by the press that fails.
    std::filesystem::remove(folder / "www" / "Kelvane" / "Rampart" / "DebugConfig" / "config.json");
    EngineTest::LogCapture log;
    ASSERT_TRUE(host->LoadingScreen().permisionButton.Click());
    ASSERT_TRUE(RunUntil([&] { return host->LoadingScreen().permisionError.ActiveSelf(); }));
    EXPECT_TRUE(log.Contains(LogChannel::Error, "获取配置失败：" + NetworkConfigPath::GetNetworkPath()));
    EXPECT_FALSE(host->LoadingScreen().reroadGo.ActiveSelf()) << "no reload panel while the gate is open";
    // A refusal at the gate leaves the start sequence untouched, so the person can simply try
    // again.
    EXPECT_EQ(host->Launcher().RunState(), MyInit::StartRunState::NotStarted);
}

TEST_F(BootGate, ADocumentThatNeverComesIsTooLargeOrTooDeepIsARefusalInTime) {
    AnswerLogin(200);
    SilentServer silent;
    const auto gateDocument = folder / "www" / "Kelvane" / "Rampart" / "DebugConfig" / "config.json";
    // Covers three ways a document can go wrong after the press: no answer at all, 5 << 20 =
    // 5242880 bytes of opening brackets, and an object holding 200 nested arrays, 201 levels
    // against the limit of 64. Each must end as an ordinary refusal with the panel still open.
    struct Case {
        const char* what;
        std::string document;  // empty: the document host never answers
        const char* logged;
    } cases[] = {
        {"never answers", "", "获取配置失败："},
        {"over the limit", std::string(5 << 20, '['), "获取配置失败："},
        {"too deep", "{\"data\":" + std::string(200, '[') + std::string(200, ']') + "}",
         "nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.document.empty()) {
            // Both hosts become the silent server, so the fetch can end only by its timeout.
            settings.Hosts = {"http://", silent.Host(), silent.Host()};
        } else {
            PublishDocument();
            // Replaces only the gate's document, after both were published, so the rest of the
            // boot environment stays valid.
            std::ofstream(gateDocument, std::ios::trunc) << c.document;
        }
        settings.ConfigDocumentTimeout = 3;
        BootHost();
        RunFrames(1);
        EngineTest::LogCapture log;
        // Measured on the manual clock from the moment of the press, so the duration checked below
        // is game time and not the run time of the test.
        const int64_t pressed = clock->MonotonicMs();
        ASSERT_TRUE(host->LoadingScreen().permisionButton.Click());
        ASSERT_TRUE(RunUntil([&] { return host->LoadingScreen().permisionError.ActiveSelf(); }));
        EXPECT_TRUE(host->LoadingScreen().permision.ActiveSelf());
        EXPECT_TRUE(log.Contains(LogChannel::Error, c.logged));
        if (c.document.empty()) {
            // Each attempt must use its full timeout on the manual clock, 3 x 3000 ms = 9000 ms in
            // total. A smaller difference would mean that an attempt was left out or cut short.
            EXPECT_GE(clock->MonotonicMs() - pressed, 3 * 3000) << "three attempts of 3 s";
        }
        EXPECT_EQ(host->Launcher().RunState(), MyInit::StartRunState::NotStarted);
        // The host is destroyed before the hosts are pointed back at the normal server for the
        // next case.
        host.reset();
        const std::string address = "127.0.0.1:" + std::to_string(server.Port());
        settings.Hosts = {"http://", address, address};
    }
}

TEST_F(BootGate, ARefusalBringsThePanelBackShakesAndEmptiesTheBundles) {
    AnswerLogin(201);
    auto bundles = folder / "data" / "AllBundles";
    // One bundle lies in a subfolder and one directly in the folder, so emptying has to work
    // through nested folders as well.
    std::filesystem::create_directories(bundles / "old");
    std::ofstream(bundles / "old" / "a.bundle") << "x";
    std::ofstream(bundles / "b.bundle") << "y";
    BootHost();
    LoadingUI& screen = host->LoadingScreen();
    RunFrames(1);
    ASSERT_TRUE(screen.permisionButton.Click());
    ASSERT_TRUE(RunUntil([&] { return screen.permision.ActiveSelf(); }));
    const int64_t refused = clock->MonotonicMs();
    EXPECT_TRUE(screen.permisionError.ActiveSelf());
    // The folder itself must survive. Only its contents are removed.
    EXPECT_TRUE(std::filesystem::is_directory(bundles));
    EXPECT_TRUE(std::filesystem::is_empty(bundles));
    EXPECT_EQ(host->Launcher().RunState(), MyInit::StartRunState::NotStarted);

    // Moves on one frame of 100 ms at a time, up to the first frame at least 2200 ms after the
    // refusal. The message must still show there and be gone by 2400 ms, which leaves the end of
    // the shake a window of two frames.
    while (clock->MonotonicMs() - refused < 2200)
        RunFrames(1);
    EXPECT_TRUE(screen.permisionError.ActiveSelf()) << "still shaking";
    while (clock->MonotonicMs() - refused < 2400)
        RunFrames(1);
    EXPECT_FALSE(screen.permisionError.ActiveSelf());
    // Only an accepted login is remembered, so a refused account is not filled in next time.
    EXPECT_EQ(Engine::Settings::Current().GetString(PermisionAccount::AccountKey), "");
}

TEST_F(Boot, BootEventsAreSentOncePerDeviceAcrossRestarts) {
    PublishDocument();
    PublishContent();
    // Both rounds use the same data folder, so the second stands for a later start on the same
    // device.
    for (int start = 0; start < 2; ++start) {
        EngineTest::LogCapture log;
        BootHost();
        ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered)) << host->Launcher().RunError();
        EXPECT_EQ(log.Contains(LogChannel::Info, "埋点事件：SessionBegin"), start == 0) << start;
        EXPECT_EQ(log.Contains(LogChannel::Info, "埋点事件：InitCodeEnd"), start == 0) << start;
        // Without an orderly quit the marks would not be saved, and the second round would send
        // the events again.
        app->Quit();  // saves the settings file
        RunFrames(1);
        host.reset();
        Game::Close();
    }
    EXPECT_TRUE(std::filesystem::exists(folder / "data" / "settings.db"));
}

TEST_F(Boot, WithoutTheSdkOnlyTheLogLineIsWritten) {
    PublishDocument();
    settings.BeUseSDK = false;
    settings.BeIgnoreCheckAddressablesUpdate = true;
    EngineTest::LogCapture log;
    BootHost();
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered));
    EXPECT_TRUE(log.Contains(LogChannel::Error, "注意,SDK未被开启:MyInit实例中的 BeUseSDK = False"));
    EXPECT_TRUE(log.Contains(LogChannel::Info, "埋点事件：SessionBegin"));
    // The event counts as reported even with the SDK off: it is marked, while the events file
    // checked below gets no client login entry.
    EXPECT_EQ(Marker("SessionBegin"), 1);
    std::ifstream events(AnalyticsHelper::Instance().Sdk().EventsPath());
    std::string all((std::istreambuf_iterator<char>(events)), {});
    EXPECT_EQ(all.find("Login_client"), std::string::npos);
}

TEST_F(Boot, DefaultSettingsWarnOfNothingAndLogLevelFourMutesInfo) {
    PublishDocument();
    PublishContent();
    {
        // The block ends this capture before the second one below begins, so each boot is checked
        // against its own lines.
        EngineTest::LogCapture log;
        BootHost();
        ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered));
        EXPECT_FALSE(log.Contains(LogChannel::Error, "注意,"));
        EXPECT_TRUE(log.Contains(LogChannel::Info, "埋点事件：SessionBegin"));
        EXPECT_TRUE(AnalyticsHelper::Instance().Sdk().LogEnabled());
        EXPECT_TRUE(host->Overlay().DrawnButtons().empty());
        EXPECT_FALSE(host->Launcher().NetworkBePause);
    }
    host.reset();
    Game::Close();
    settings.LogLevel = 4;
    EngineTest::LogCapture log;
    BootHost();
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered));
    // At level 4 the information lines are gone although the boot runs the same steps. The SDK's
    // own logging follows the same setting.
    EXPECT_FALSE(log.Contains(LogChannel::Info, "------------开始检查并初始化bundle"));
    EXPECT_FALSE(AnalyticsHelper::Instance().Sdk().LogEnabled());
}

TEST_F(Boot, WithoutAnalyticsTokensOneWarningAtStartSaysSoAndTheEventsStillGoOut) {
    PublishDocument();
    PublishContent();
    const std::string warning = "No analytics tokens file is loaded (launch setting AnalyticsTokensFile)";
    const auto warnings = [&](const EngineTest::LogCapture& log) {
        size_t count = 0;
        // Counts matching lines at warning level only, so a warning given twice would be noticed.
        for (const auto& [channel, line] : log.lines)
            count += channel == LogChannel::Warning && line.find(warning) != std::string::npos ? 1 : 0;
        return count;
    };
    {
        EngineTest::LogCapture log;
        BootHost();
        ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered));
        EXPECT_EQ(warnings(log), 1u);
        // The once-per-device markers keep their rule: sent (with an empty token) and marked.
        EXPECT_TRUE(log.Contains(LogChannel::Info, "埋点事件：SessionBegin,值："));
        EXPECT_EQ(Marker("SessionBegin"), 1);
    }
    host.reset();
    Game::Close();
    settings.AnalyticsTokensFile =
        std::filesystem::path(TESSEL_SOURCE_DIR) / "demo/config/analytics-tokens.json";
    EngineTest::LogCapture log;
    BootHost();
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered));
    // The same boot with a tokens file gives no warning at all, which ties the warning to the
    // missing file.
    EXPECT_EQ(warnings(log), 0u);
    // A host without a tokens file after one with it starts as a fresh process: without tokens.
    host.reset();
    Game::Close();
    settings.AnalyticsTokensFile.clear();
    EngineTest::LogCapture again;
    BootHost();
    // No frame has run yet, so the warning is given during the start itself. It appears again
    // because the tokens of the host before were dropped.
    EXPECT_EQ(warnings(again), 1u);
}

TEST_F(Boot, TheNetworkBlockButtonTogglesTheFlag) {
    PublishDocument();
    settings.BeShowNetworkPauseBtn = true;
    settings.BeIgnoreCheckAddressablesUpdate = true;
    BootHost();
    RunFrames(1);
    Engine::DebugOverlay& overlay = host->Overlay();
    ASSERT_EQ(overlay.DrawnButtons().size(), 1u);
    const auto& button = overlay.DrawnButtons().front();
    EXPECT_EQ(button.caption, "网络未阻断");
    EXPECT_EQ(button.rect.x, 100);
    EXPECT_EQ(button.rect.width, 300);
    EXPECT_EQ(button.rect.height, 200);
    EXPECT_EQ(button.style.fontSize, 40);
    EXPECT_EQ(button.style.textColor, "red");
    // The point lies inside the button, whose x range runs from 100 to 100 + 300 = 400. The click
    // is handled in the frame that follows.
    overlay.ClickAt(150, 150);
    RunFrames(1);
    EXPECT_TRUE(host->Launcher().NetworkBePause);
    // One more frame draws the button again with the new state before its caption is read.
    RunFrames(1);
    EXPECT_EQ(overlay.DrawnButtons().front().caption, "已经阻断网络");
}

TEST_F(Boot, TheFrameRelaysRunTheHooksTheGameCodeInstalled) {
    PublishDocument();
    settings.BeUseServerSellect = true;  // nothing runs but the relays
    BootHost();
    RunFrames(1);
    EXPECT_EQ(MyInit::currentFrameTime, clock->NowMs()) << "a frame before any hook samples the clock";
    std::vector<std::string> calls;
    MyCodeLoader& loader = MyCodeLoader::Instance();
    loader.Update = [&] { calls.push_back("update"); };
    loader.LateUpdate = [&] { calls.push_back("late"); };
    loader.OnApplicationFocus = [&] { calls.push_back("focus"); };
    loader.OnApplicationUnFocus = [&] { calls.push_back("unfocus"); };
    loader.OnApplicationQuit = [&] { calls.push_back("quit"); };
    // One frame calls each frame hook once, Update before LateUpdate.
    RunFrames(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"update", "late"}));
    calls.clear();
    app->SetFocus(false);
    // Neither frame hook may show up in the list for these two frames while the focus is away.
    RunFrames(2);  // the launcher does not run in the background
    app->SetFocus(true);
    app->Quit();
    // No frame runs after the focus returns, so the quit hook must have been called from within
    // Quit.
    EXPECT_EQ(calls, (std::vector<std::string>{"unfocus", "focus", "quit"}));
}

TEST_F(Boot, DestroyingTheHostWhileARunWaitsEndsTheRun) {
    PublishDocument();
    PublishContent();
    // The delay keeps the bundle download open for a while, so that some rounds can destroy the
    // host in the middle of it.
    server.SetFault("/content/code.bundle", {.DelayMs = 200});
    // Different frame counts stop the boot at different points of its sequence, each with
    // something else still waiting.
    for (int frames : {1, 3, 6, 12}) {
        BootHost();
        RunFrames(frames);
        host.reset();
        RunFrames(30);  // what the content update and the downloads still report finds no launcher
        // Drops the state the interrupted update left behind, so the next round boots from the
        // beginning.
        Lark::LarkAddressableManager::ResetState();
    }
    EXPECT_EQ(MyInit::Instance, nullptr);
}

TEST_F(Boot, ASettingThatCannotBeAppliedEndsTheBootWithOneNamingIt) {
    EngineTest::ScopedEnv noKey;
    // Takes the variable out of the environment, so a key set on the test machine cannot stand in
    // for the one a case clears.
    noKey.Set("TESSEL_CONFIG_AES_KEY", nullptr);
    struct Case {
        const char* setting;
        // Changes one setting to a value the client cannot apply. The name beside it is what the
        // log has to mention.
        std::function<void(LaunchSettings&)> spoil;
    };
    const Case cases[] = {
        {"BuiltinModulesFolder", [&](LaunchSettings& s) { s.BuiltinModulesFolder = folder / "nowhere"; }},
        {"ConfigDocumentKey", [](LaunchSettings& s) { s.ConfigDocumentKey.clear(); }},
        {"ConfigDocumentKey", [](LaunchSettings& s) { s.ConfigDocumentKey = "short"; }},
        {"Hosts", [](LaunchSettings& s) { s.Hosts.ReleaseDownloadHost = "evil/path"; }},
        {"CaFile", [&](LaunchSettings& s) { s.CaFile = folder / "no-ca.pem"; }},
        {"BundleAESKey", [](LaunchSettings& s) { s.BundleAESKey = "short"; }},
        {"ErrorLogHosts",
         [](LaunchSettings& s) {
             s.ErrorLogHosts = {{"Nowhere", "127.0.0.1"}};
         }},
        {"AnalyticsTokensFile",
         [&](LaunchSettings& s) { s.AnalyticsTokensFile = folder / "no-tokens.json"; }},
        {"LogLevel", [](LaunchSettings& s) { s.LogLevel = 5; }},
    };
    for (const Case& c : cases) {
        // Every case works on its own copy, so the settings spoiled by one case do not reach the
        // next.
        LaunchSettings spoiled = settings;
        c.spoil(spoiled);
        EngineTest::LogCapture log;
        EXPECT_EQ(RunClient(spoiled), 1) << c.setting;
        EXPECT_TRUE(log.Contains(LogChannel::Error, std::string("launch setting ") + c.setting)) << c.setting;
        // "short" is the text of the bad keys in two of the cases, so finding it in an error line
        // would mean that a key was written out.
        EXPECT_FALSE(log.Contains(LogChannel::Error, "short")) << "a key is never logged";
    }
}

TEST_F(Boot, ABootOverHttpsTrustsTheGivenCertificateAuthority) {
    // A second server over the same folder, so both offer the same files and only the scheme and
    // the port differ.
    Engine::HttpFileServer secure(folder / "www", Engine::HttpFileServer::Scheme::Https);
    secure.Start();
    const std::string address = "127.0.0.1:" + std::to_string(secure.Port());
    settings.Hosts = {"https://", address, address};
    settings.CaFile = secure.CaFile();
    settings.CodeMode = CodeMode::Interpreted;
    // The document names the download server on the secure server.
    nlohmann::json inner{{"HotFixUrlOurer", secure.BaseUrl() + "/content"},
                         {"HotFixUrlInner", "https://i"},
                         {"HotFixUrlDebug", "https://d"}};
    // Written by hand because PublishDocument would name the plain server as the download server.
    std::ofstream(folder / "www" / "Rampart" / "config.json")
        << nlohmann::json{{"data", BM::CryptoHelper::Encrypt(inner.dump())}}.dump();
    PublishContent();
    BootHost();
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered)) << host->Launcher().RunError();
    EXPECT_EQ(MyCodeLoader::Instance().hotFixAssemblies.size(), 4u);
    EXPECT_GE(secure.RequestCount("/content/code.bundle"), 1);
    // Not one request went to the plain server, so the document and the bundle both travelled over
    // the secure connection.
    EXPECT_EQ(server.TotalRequestCount(), 0);
    host.reset();

    // Without the authority the server's certificate is refused: no document, the reload panel.
    settings.CaFile.clear();
    TestTerminal terminal(true);
    BootHost(&terminal);
    ASSERT_TRUE(RunUntilState(MyInit::StartRunState::ReloadOffered));
    // The CA file is a process-wide default of the web requests, so the test clears it for those
    // that follow.
    Engine::WebRequest::SetDefaultCaFile("");
}

TEST_F(Boot, RunClientReturnsOneWhenNobodyCanPressReload) {
    TestTerminal terminal(false);
    EngineTest::LogCapture log;
    // RunClient makes and runs its own host, so the fixture's host stays empty. No document is
    // published, which leads to the failure that offers a reload.
    EXPECT_EQ(RunClient(settings, {.terminal = &terminal, .frameRate = 0}), 1);
    EXPECT_TRUE(log.Contains(LogChannel::Error, "nobody can press reload"));
    EXPECT_EQ(ErrorReport(), R"({"err_code":300,"err_log":"404"})") << "sent before the client quit";
    EXPECT_NE(terminal.written.find(HotFixUpdateStrHelper::Instance().GetStr(15)), std::string::npos)
        << "the reload panel was drawn: " << terminal.written;
}

// A signal arriving from outside, as Ctrl-C at the terminal would, after some frames.
class SignalAfter final : public Engine::Behaviour {
public:
    explicit SignalAfter(int frames) : frames(frames) {}
    void Update() override {
        // Fires in one frame only, because the counter goes on below zero afterwards. raise
        // delivers the signal on the calling thread before it returns, so the signal arrives in
        // the middle of a frame.
        if (--frames == 0) ::raise(SIGINT);
    }

private:
    int frames;
};

TEST_F(Boot, RunClientQuitsInOrderOnASignalAndSavesTheSettings) {
    PublishDocument();
    settings.BeUseServerSellect = true;  // the client waits for the tester
    SignalAfter signal(5);
    app->Add(signal);
    // With the server selection open nothing else would end the client, so returning at all shows
    // that the signal did. The value 0 marks it as an orderly end.
    EXPECT_EQ(RunClient(settings, {.frameRate = 0}), 0);
    EXPECT_TRUE(app->IsQuitting());
    EXPECT_TRUE(std::filesystem::exists(folder / "data" / "settings.db"));
}

// A careless person at the keys: presses whatever is there, in any order, while the client boots,
// fails, reloads and is booted again. Nothing may crash or corrupt memory (the sanitizer build).
TEST_F(BootGate, RandomPressesDuringBootsLeaveNothingBroken) {
    AnswerLogin(201);
    TestTerminal terminal(true);
    // The fixed seed makes each run press the same sequence, so a failure can be repeated.
    std::mt19937 random(20261223);
    BootHost(&terminal);
    for (int step = 0; step < 150; ++step) {
        // Looked up again in every step because the restart below replaces the host and its screen
        // with it.
        LoadingUI& screen = host->LoadingScreen();
        // Nine equally likely choices: 0 to 7 are the cases below, and 8 falls to the default,
        // which lets time pass.
        switch (random() % 9) {
            case 0:
                screen.permisionButton.onClick.Invoke();  // even while hidden
                break;
            case 1:
                screen.reroadButton.onClick.Invoke();
                break;
            case 2:
                screen.sellectServerConfirmButton.onClick.Invoke();
                break;
            case 3:
                MyInit::CloseLoadingUIAction.Invoke();
                break;
            case 4:
                app->SetFocus(!app->HasFocus());
                break;
            case 5:
                host->Overlay().ClickAt(150, 150);
                break;
            case 6:
                AnswerLogin(random() % 2 ? 200 : 201);
                break;
            case 7:
                // Restarts in one of four such draws, about 1 step in 36, so that the boots in
                // between get far enough to be disturbed.
                if (random() % 4 == 0) {
                    host.reset();
                    Game::Close();
                    BootHost(&terminal);
                }
                break;
            default:
                // Runs 1 to 8 frames, so the presses fall at varying points of a step.
                RunFrames(1 + static_cast<int>(random() % 8));
        }
    }
    // The presses may have left the focus away, and the launcher does not run without it. Giving
    // it back lets the last frames settle whatever is still open.
    app->SetFocus(true);
    RunFrames(50);
    EXPECT_NE(host->Launcher().RunState(), MyInit::StartRunState::Failed) << host->Launcher().RunError();
}

// The steps of a traced boot, in the order they began: asynchronous spans and instants of the boot,
// the update flow and the code loader (progress reports left out).
std::vector<std::string> BootSteps(const nlohmann::json& events) {
    std::vector<std::string> steps;
    for (const auto& event : events) {
        const std::string category = event.at("cat");
        const std::string phase = event.at("ph");
        // Keeps the start of each asynchronous span ("b") and each instant ("i"). Ends and other
        // phases are dropped, so a step appears once, at the moment it began.
        if (phase != "b" && phase != "i") continue;
        if (category != "boot" && category != "frame-wait" && category != "update" && category != "modules")
            continue;
        if (event.at("name") == "Progress report") continue;
        // The phase stays in the text, so a step traced as a span differs from an instant of the
        // same name, as in "b Content update".
        steps.push_back(phase + " " + event.at("name").get<std::string>());
    }
    return steps;
}

TEST_F(Boot, ATracedBootHoldsItsFramesStepsRequestsAndModuleLoadsInOrder) {
    PublishDocument();
    PublishContent();
    settings.CodeMode = CodeMode::Interpreted;
    settings.BuiltinModulesFolder.clear();
    auto& trace = Engine::TraceRecorder::Instance();
    // A failed ASSERT returns from the test at once. The guard's destructor then still stops the
    // recorder, which other tests in the process share.
    struct StopTrace {
        ~StopTrace() { Engine::TraceRecorder::Instance().Stop(); }
    } stopTrace;
    // The closing steps of both starts. Only what comes before them depends on whether the content
    // has to be downloaded.
    const std::vector<std::string> loading{
        "i Next frame after the content update", "i Next frame before the code modules load",
        "b Load and enter the code modules", "i Next frame before the game modules load",
        "b Load the game modules' bytes"};
    // The second pass boots again on the data folder the first one filled.
    for (const bool cached : {false, true}) {
        SCOPED_TRACE(cached ? "cached start" : "first start");
        trace.Start();
        BootHost();
        ASSERT_TRUE(RunUntilState(MyInit::StartRunState::Entered)) << host->Launcher().RunError();
        const auto file = folder / "boot.trace.json";
        // The call returns a text, empty when the file was written, so a failure shows its reason
        // here.
        ASSERT_EQ(trace.StopAndWrite(file), "");
        const nlohmann::json events = nlohmann::json::parse(std::ifstream(file)).at("traceEvents");

        std::vector<std::string> expected{"b Start sequence",
                                          "b Fetch the configuration document",
                                          "i Next frame before the content update",
                                          "b Content update",
                                          "b CheckUpdateMainCatalog",
                                          "b CheckNeedUpdateRecourceLocators",
                                          "b CheckNeedDownloadSize"};
        // Everything is on the device the second time: nothing to download.
        if (!cached) expected.push_back("b DownLoadAssets");
        expected.insert(expected.end(), loading.begin(), loading.end());
        EXPECT_EQ(BootSteps(events), expected);

        // 0 means that no frame has been seen yet, so the first one recorded is not compared with
        // a predecessor.
        int64_t lastFrame = 0;
        int64_t lastFrameEnd = -1;
        std::vector<std::string> modules;
        std::vector<std::string> requests;
        for (const auto& event : events) {
            if (event.at("name") == "Frame") {
                // The application counts on across boots: consecutive from the first one recorded.
                if (lastFrame > 0) {
                    EXPECT_EQ(event.at("args").at("frame").get<int64_t>(), lastFrame + 1);
                }
                // Frames must not overlap. One that starts at 100 and lasts 20 ends at 120, and
                // the next may start at 120 at the earliest.
                EXPECT_GE(event.at("ts").get<int64_t>(), lastFrameEnd);
                lastFrame = event.at("args").at("frame");
                lastFrameEnd = event.at("ts").get<int64_t>() + event.at("dur").get<int64_t>();
            } else if (event.at("name") == "Load module from bytes") {
                modules.push_back(event.at("args").at("detail"));
            } else if (event.at("cat") == "web" && event.at("ph") == "b") {
                requests.push_back(event.at("args").at("detail"));
            }
        }
        // Without a single recorded frame the checks in the loop would have passed by never
        // running.
        EXPECT_GT(lastFrame, 0);
        EXPECT_EQ(modules, (std::vector<std::string>{"Tessel.Model.dll", "Tessel.ModelView.dll",
                                                     "Tessel.Hotfix.dll", "Tessel.HotfixView.dll"}));
        ASSERT_FALSE(requests.empty());
        // The trace holds addresses in the form TraceSafeUrl gives them, so the expected address
        // goes through the same function.
        EXPECT_EQ(requests.front(), Engine::TraceSafeUrl(NetworkConfigPath::GetNetworkPath()));
        const auto bundles = std::count_if(requests.begin(), requests.end(),
                                           [](const std::string& url) { return url.ends_with(".bundle"); });
        // All game modules share one bundle, so the first start makes a single bundle request and
        // the cached start none, although the modules are loaded from bytes both times.
        EXPECT_EQ(bundles, cached ? 0 : 1);

        host.reset();
        Game::Close();
    }
}

}  // namespace
}  // namespace ET::Tests
