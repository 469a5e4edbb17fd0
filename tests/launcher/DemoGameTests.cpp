// The demo game's four modules playing a whole run on the manual clock: content published with the
// demo tables, updated over HTTP from a real server, the modules entered, the tables built from the
// "Assets/Bundles/Config" group, the card figures composed, the waves run to their end, the loading
// screen closed, the summary written and the application quit through the game's quit hook.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DemoModules.h"
#include "codemodules/CodeModuleLoader.h"
#include "codemodules/MyCodeLoader.h"
#include "codemodules/ResidentModules.h"
#include "content/ContentPublisher.h"
#include "content/LarkAddressableManager.h"
#include "content/LarkAddressableTypes.h"
#include "engine/catalog/ResourceManager.h"
#include "engine/device/Device.h"
#include "engine/loop/Application.h"
#include "engine/loop/Behaviour.h"
#include "engine/loop/Clock.h"
#include "engine/settings/MemorySettings.h"
#include "engine/web/HttpFileServer.h"
#include "engine/web/WebRequestEngine.h"
#include "launcher/MyInit.h"
#include "runtime/LogCapture.h"
#include "runtime/core/Attributes.h"
#include "runtime/event/EventSystem.h"
#include "runtime/game/Game.h"
#include "tables/framework/TableSchema.h"

namespace ET::Tests {

namespace {

namespace fs = std::filesystem;

// Relays the frame loop to the loader's hooks, as the launcher does.
class HookRelay final : public Engine::Behaviour {
public:
    // The relay keeps only a reference, so the loader must outlive it. In the tests the fixture
    // owns the loader and the relay is a local.
    explicit HookRelay(MyCodeLoader& loader) : loader(loader) {}
    void Update() override {
        // A hook may be empty, so each one is tested at the moment of the call. This also lets a
        // hook that is set or replaced later take effect from the next frame.
        if (loader.Update) loader.Update();
    }
    void LateUpdate() override {
        if (loader.LateUpdate) loader.LateUpdate();
    }
    void FixedUpdate() override {
        if (loader.FixUpdate) loader.FixUpdate();
    }
    void OnApplicationQuit() override {
        // The game closes its root entity through this hook, which the entity count in the first
        // test depends on.
        if (loader.OnApplicationQuit) loader.OnApplicationQuit();
    }

private:
    MyCodeLoader& loader;
};

class DemoGameTest : public ::testing::Test {
protected:
    DemoGameTest() {
        // The six X characters are required by mkdtemp, which writes the final name into the
        // string itself, so the buffer must be writable.
        std::string pattern = (fs::temp_directory_path() / "tessel-demo-game-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        Engine::Device::SetPersistentDataPath(folder / "data");
        previousSettings = Engine::Settings::SetCurrent(std::make_shared<Engine::MemorySettings>());
        // The reset comes before the install, since it would otherwise clear what
        // InstallLarkContent has just set up.
        Engine::ResourceManager::Instance().Reset();
        Lark::InstallLarkContent(Engine::ResourceManager::Instance());
        Lark::LarkAddressableManager::ResetState();
        previousLoader = MyCodeLoader::SetInstance(loader);
    }
    // The game is closed first, while the loader, the resource manager and the settings it used
    // are still in place.
    ~DemoGameTest() override {
        Game::Close();
        MyCodeLoader::SetInstance(previousLoader);
        Engine::ResourceManager::Instance().Reset();
        Lark::LarkAddressableManager::ResetState();
        Engine::Settings::SetCurrent(previousSettings);
        Engine::Device::SetPersistentDataPath({});
        std::error_code ignored;
        // The error code overload does not throw on a file system error, which matters in a
        // destructor, where an escaping exception would end the process.
        fs::remove_all(folder, ignored);
    }

    // The demo tables as the content group the game loads them from.
    Lark::PublishGroup Tables() {
        // The label is the name under which the game looks for its tables; content without it
        // starts no battle, as the last test shows.
        Lark::PublishGroup config{.Name = "config"};
        config.Labels = {"Assets/Bundles/Config"};
        const fs::path rows = fs::path(TESSEL_SOURCE_DIR) / "demo/content/tables";
        for (const Type* type : ResidentModules::FromHotFix().GetTypes()) {
            // The table classes are found by their attribute, so a new table class in this module
            // joins the group without a change here, provided its JSON file exists. A missing file
            // makes the parse throw.
            if (!type->IsDefined(TypeOf<ConfigAttribute>())) continue;
            const TableSchema& schema = TableSchema::Of(*type);
            std::ifstream in(rows / (schema.TableName() + ".json"));
            config.Assets.push_back({"Assets/Bundles/Config/" + schema.TableName() + ".bytes",
                                     schema.BytesFromJson(nlohmann::json::parse(in))});
        }
        return config;
    }

    void ServeAndUpdate(const std::vector<Lark::PublishGroup>& groups) {
        // Each call makes its own key pair. The private half signs the published content and the
        // public half goes to the resource manager below, so the two must come from the same pair.
        auto key = Lark::ContentPublisher::GenerateSigningKey();
        Lark::PublishOptions options;
        options.OutFolder = folder / "server";
        options.SigningKey = key.PrivateKeyPem;
        (void)Lark::ContentPublisher::Publish(groups, options);
        server = std::make_unique<Engine::HttpFileServer>(folder / "server");
        server->Start();
        auto& rm = Engine::ResourceManager::Instance();
        rm.Settings.RemoteCatalogUrl = "{BundleServerUrl}/catalog.json";
        rm.Settings.CatalogPublicKey = key.PublicKeyBase64;
        // The catalog address holds a placeholder in braces, which is filled with the base address
        // of the started server.
        rm.SetPlaceholder("BundleServerUrl", server->BaseUrl());
        auto update = Lark::LarkAddressableManager::UpdateAddressablesAllAssets(
            [](Engine::AsyncOperationStatus, float, const std::string&, Lark::UpdateStatusCode) {});
        // RunUntil also returns at its frame limit or when the application quits, so completion is
        // asserted separately before the status.
        RunUntil([&] { return update.IsCompleted(); });
        ASSERT_TRUE(update.IsCompleted());
        ASSERT_EQ(Lark::LarkAddressableManager::_updateStatus, Engine::AsyncOperationStatus::Succeeded);
    }

    // Enters the four demo modules as builtin modules.
    ETTask<> Enter() {
        // The resident modules come first, followed by the four demo modules loaded from their
        // files. The list and the mode must both be set before Start.
        loader->ListModules = [] {
            std::vector<const Module*> modules{&ResidentModules::FromHotFix(), &ResidentModules::Base()};
            for (const char* name :
                 {"Tessel.Model", "Tessel.ModelView", "Tessel.Hotfix", "Tessel.HotfixView"})
                modules.push_back(&CodeModuleLoader::LoadFromPath(DemoModulePath(name)));
            return modules;
        };
        loader->CodeMode = CodeMode::Builtin;
        return loader->Start(nullptr);
    }

    // Frames of 20 ms until `done` holds or the application quits.
    template <class Done>
    void RunUntil(Done done, int maxFrames = 2000) {
        // The condition is tested before each frame, so nothing runs if it already holds. The
        // default limit of 2000 frames of 20 ms is 40 seconds on the manual clock.
        for (int i = 0; i < maxFrames && !done() && !app->IsQuitting(); ++i) {
            app->RunFrames(1, 20);
            // The clock is moved by hand, but HTTP transfers take real time, so each frame also
            // gives the request engine a chance to make progress.
            Engine::WebRequestEngine::Instance().WaitUntil([&] { return done(); }, 1);
        }
    }

    fs::path folder;
    // Members are destroyed in reverse order: the server goes first, and the application goes
    // before the clock it was created under.
    Engine::ScopedManualClock clock{1772323200000};
    Engine::ScopedApplication app;
    std::shared_ptr<Engine::Settings> previousSettings;
    // This initialiser runs before the constructor body, which already passes the loader to
    // SetInstance.
    std::shared_ptr<MyCodeLoader> loader = std::make_shared<MyCodeLoader>();
    std::shared_ptr<MyCodeLoader> previousLoader;
    std::unique_ptr<Engine::HttpFileServer> server;
};

TEST_F(DemoGameTest, ARunBuildsTheTablesPlaysEveryWaveReportsAndQuits) {
    ServeAndUpdate({Tables()});
    // The capture begins after the content update, so the log checks below cover only the game
    // run.
    LogCapture log;
    int closed = 0;
    // The callback refers to a local counter, so it is removed again before the test ends.
    auto closer = MyInit::CloseLoadingUIAction.Add([&] { ++closed; });
    HookRelay relay(*loader);
    app->Add(relay);
    ETTask<> entered = Enter();
    ASSERT_TRUE(entered.IsCompleted());
    // GetResult rethrows an error from the start, which completion alone would not reveal.
    entered.GetResult();
    // The condition never holds, so the loop ends by the game quitting or after 3000 frames, 60
    // seconds of clock time. The check of IsQuitting tells which it was.
    RunUntil([] { return false; }, 3000);  // until the game quits
    MyInit::CloseLoadingUIAction.Remove(closer);

    EXPECT_TRUE(app->IsQuitting());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(EventSystem::Instance().EntityCount(), 0u) << "the quit hook closed the game root";
    std::vector<std::string> summary;
    for (const std::string& line : log.Messages(LogKind::Info))
        if (line.starts_with("demo: ") && !line.starts_with("demo: the battle")) summary.push_back(line);
    // Seven lines: one for the loading screen, one for the tables, three unit cards, one hero card
    // and one for the waves. Progress lines about the battle are filtered out above.
    ASSERT_EQ(summary.size(), 7u) << ::testing::PrintToString(summary);
    EXPECT_TRUE(summary[0].starts_with("demo: the loading screen closed ")) << summary[0];
    // Removing the loading line shifts the rest: tables at 0, units at 1 to 3, the hero at 4 and
    // the waves at 5.
    summary.erase(summary.begin());
    EXPECT_EQ(summary[0], "demo: 82 tables built");
    for (size_t i = 1; i <= 3; ++i)
        EXPECT_TRUE(summary[i].starts_with("demo: card unit 100")) << summary[i];
    EXPECT_TRUE(summary[4].starts_with("demo: card hero 3001 (level 3)")) << summary[4];
    // Five waves of WaveNum + 2 monsters each, every one stopped or through by the end.
    int stopped = -1, leaked = -1;
    double seconds = 0;
    // sscanf returns the number of values it converted, so 3 means that the text up to the seconds
    // matched. The waves hold 3, 4, 5, 6 and 7 monsters, 25 in all.
    ASSERT_EQ(std::sscanf(
                  summary[5].c_str(),
                  "demo: 5 waves, 25 monsters: %d stopped by the towers, %d reached the end of the lane, in "
                  "%lf s of game time",
                  &stopped, &leaked, &seconds),
              3)
        << summary[5];
    EXPECT_EQ(stopped + leaked, 25);
    EXPECT_GT(seconds, 2.0);
    EXPECT_LT(seconds, 8.0);
    EXPECT_TRUE(log.Messages(LogKind::Error).empty())
        << ::testing::PrintToString(log.Messages(LogKind::Error));
}

TEST_F(DemoGameTest, BrokenTablesAreReportedAndTheRunStillEnds) {
    Lark::PublishGroup tables = Tables();
    // Erasing index 3 leaves index 0 in place, so the missing table and the unreadable one are two
    // different tables.
    tables.Assets.erase(tables.Assets.begin() + 3);  // one table missing
    tables.Assets[0].Bytes = {0xff, 0xff, 0xff};     // one that does not parse
    ServeAndUpdate({tables});
    LogCapture log;
    HookRelay relay(*loader);
    app->Add(relay);
    Enter().GetResult();
    // The run must still reach its quit after the failure; a game that hung would use up the 3000
    // frames and fail the next check.
    RunUntil([] { return false; }, 3000);
    EXPECT_TRUE(app->IsQuitting());
    std::vector<std::string> info = log.Messages(LogKind::Info);
    auto failed = std::find_if(info.begin(), info.end(),
                               [](const std::string& line) { return line.starts_with("demo: failed: "); });
    ASSERT_NE(failed, info.end()) << ::testing::PrintToString(info);
    EXPECT_NE(failed->find("the tables could not be built"), std::string::npos) << *failed;
}

TEST_F(DemoGameTest, ContentWithoutTheTableGroupStartsNoRun) {
    // The update itself succeeds here, because the content is valid and merely lacks the label of
    // the tables.
    Lark::PublishGroup other{.Name = "ui"};
    other.Assets = {{"Title", {'T'}}};
    ServeAndUpdate({other});
    LogCapture log;
    HookRelay relay(*loader);
    app->Add(relay);
    Enter().GetResult();
    // The application is expected to keep running, so a short span is enough: 50 frames are one
    // second of clock time.
    RunUntil([] { return false; }, 50);
    EXPECT_FALSE(app->IsQuitting());
    // Comparing the whole list also proves that no other warning was logged.
    EXPECT_EQ(log.Messages(LogKind::Warning),
              std::vector<std::string>{
                  "demo: the content has no group Assets/Bundles/Config, so no tables and no battle"});
}

}  // namespace

}  // namespace ET::Tests
