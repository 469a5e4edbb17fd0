// The client settings: the language rule and the persisted choices of GameConfig, the server
// addresses of the configuration document, and the configuration document addresses.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "clientconfig/GameConfig.h"
#include "clientconfig/MyInitState.h"
#include "clientconfig/NetworkConfigPath.h"
#include "clientconfig/ServerConfig.h"
#include "engine/EngineTestSupport.h"
#include "engine/settings/MemorySettings.h"
#include "engine/settings/SqliteSettings.h"
#include "runtime/core/Exceptions.h"

namespace ET {
namespace {

using Engine::SystemLanguage;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Every test starts from a fresh process state: in-memory settings, no document, the public
// environment, addresses not chosen. The previous state comes back afterwards.
class ClientSettings : public ::testing::Test {
protected:
    // The three pieces of state handled first here are process-wide, so a value left over from one
    // test would reach the next. TearDown undoes the steps in reverse order.
    void SetUp() override {
        // The test framework builds a new fixture object for each test, so the store installed
        // here starts empty. The store it displaces is kept for TearDown to put back.
        previousSettings = Engine::Settings::SetCurrent(settings);
        // With no instance set, the next Instance() call has to create one, which
        // InstanceIsCreatedOnceAndCanBeReplaced relies on.
        previousConfig = GameConfig::SetInstance(nullptr);
        MyInitState::VersionConfigStr.clear();
        ServerConfig::ServerMode = ServerMode::Outer;
        // A choice left by an earlier test would make SetHosts throw and GetNetworkPath return an
        // address where the tests expect an empty one.
        NetworkConfigPath::Reset();
    }
    void TearDown() override {
        NetworkConfigPath::Reset();
        ServerConfig::ServerMode = ServerMode::Outer;
        MyInitState::VersionConfigStr.clear();
        GameConfig::SetInstance(previousConfig);
        Engine::Settings::SetCurrent(previousSettings);
    }

    std::shared_ptr<Engine::MemorySettings> settings = std::make_shared<Engine::MemorySettings>();

private:
    std::shared_ptr<Engine::Settings> previousSettings;
    std::shared_ptr<GameConfig> previousConfig;
};

TEST(GameConfigLanguage, DeviceLanguageRule) {
    // Plain Chinese and simplified Chinese share one game language, while traditional Chinese has
    // its own. A device language without a counterpart, such as French or Unknown, falls back to
    // English.
    const std::pair<SystemLanguage, Language> cases[] = {
        {SystemLanguage::Chinese, Language::Chinese},
        {SystemLanguage::ChineseSimplified, Language::Chinese},
        {SystemLanguage::ChineseTraditional, Language::ChineseTraditional},
        {SystemLanguage::German, Language::German},
        {SystemLanguage::English, Language::English},
        {SystemLanguage::French, Language::English},
        {SystemLanguage::Japanese, Language::English},
        {SystemLanguage::Unknown, Language::English},
    };
    for (const auto& [device, expected] : cases) {
        EXPECT_EQ(GameConfig::LanguageOf(device), expected) << Engine::SystemLanguageName(device);
    }
}

// Because nothing is written, a later start on a device with another language follows that device
// until the player makes a choice.
TEST_F(ClientSettings, FreshInstallTakesTheDeviceLanguageAndStoresNothing) {
    GameConfig traditional(SystemLanguage::ChineseTraditional);
    EXPECT_EQ(traditional.Language(), Language::ChineseTraditional);
    EXPECT_EQ(traditional.CameraViewMode(), CameraViewMode::Perspective);
    EXPECT_FALSE(traditional.skipGuide);
    EXPECT_FALSE(settings->HasKey("Language"));
    EXPECT_FALSE(settings->HasKey("CameraViewMode"));

    // The second config runs over the same still empty store, so it follows its own device and not
    // the traditional Chinese of the first.
    EXPECT_EQ(GameConfig(SystemLanguage::French).Language(), Language::English);
}

TEST_F(ClientSettings, StoredValuesWinOverTheDevice) {
    struct Case {
        int stored;
        Language expected;
    };
    // The device is simplified Chinese in every case, so English, German and traditional Chinese
    // can only come from the store. For -1 the expected Chinese comes from the device.
    const Case cases[] = {
        {0, Language::English},        {1, Language::German}, {3, Language::ChineseTraditional},
        {7, static_cast<Language>(7)},  // outside 0 to 3: used unchanged
        {-1, Language::Chinese},        // the "absent" marker itself: the device decides
    };
    for (const auto& c : cases) {
        // Each pass overwrites the same key and then builds a new config, so no case sees the
        // value of the one before.
        settings->SetInt("Language", c.stored);
        EXPECT_EQ(GameConfig(SystemLanguage::ChineseSimplified).Language(), c.expected) << c.stored;
    }
    // A fresh install gives Perspective, so a stored 1 that reads back as Othro shows the setting
    // was used.
    settings->SetInt("CameraViewMode", 1);
    EXPECT_EQ(GameConfig(SystemLanguage::English).CameraViewMode(), CameraViewMode::Othro);
}

TEST_F(ClientSettings, ChoicesPersistIntoTheNextStart) {
    EngineTest::TempFolder folder;
    const auto file = folder / "settings.db";
    {
        // The inner scope limits the life of the first store, so that the file is closed before it
        // is opened a second time below.
        auto store = std::make_shared<Engine::SqliteSettings>(file);
        ASSERT_TRUE(store->IsOpen()) << store->LastError();
        Engine::Settings::SetCurrent(store);
        // A French device alone would give English, so German can only come from the setter.
        GameConfig config(SystemLanguage::French);
        config.Language(Language::German);
        config.CameraViewMode(CameraViewMode::Othro);
        EXPECT_EQ(config.Language(), Language::German);
        EXPECT_EQ(store->GetInt("Language"), 1);
        EXPECT_EQ(store->GetInt("CameraViewMode"), 1);
        // The current settings hold a reference to the store as well. Swapping them back leaves
        // the local pointer as the last owner, and the closing brace then closes the file. Without
        // this the second store would open a file that is still in use.
        Engine::Settings::SetCurrent(settings);  // the store saves when it closes
    }
    auto reopened = std::make_shared<Engine::SqliteSettings>(file);
    Engine::Settings::SetCurrent(reopened);
    // The device differs from the stored German on purpose: falling back to the device would give
    // traditional Chinese and fail the check.
    GameConfig next(SystemLanguage::ChineseTraditional);
    EXPECT_EQ(next.Language(), Language::German);
    EXPECT_EQ(next.CameraViewMode(), CameraViewMode::Othro);
    // Locals are destroyed in reverse order, so with the current store swapped back here, the
    // database closes before its folder is destroyed. TearDown would come too late, as it runs
    // after the locals are gone.
    Engine::Settings::SetCurrent(settings);
}

TEST_F(ClientSettings, InstanceIsCreatedOnceAndCanBeReplaced) {
    // The value is stored before the first Instance() call, so the config created there finds it.
    settings->SetInt("Language", 2);
    GameConfig& first = GameConfig::Instance();
    EXPECT_EQ(&first, &GameConfig::Instance());
    EXPECT_EQ(first.Language(), Language::Chinese);

    first.Language(Language::English);
    // English is stored as 0, so the default of -1 keeps a missing key from passing as English.
    EXPECT_EQ(settings->GetInt("Language", -1), 0);

    auto mine = std::make_shared<GameConfig>(SystemLanguage::German);
    // The reference taken above belongs to the replaced instance and must not be used from here
    // on.
    GameConfig::SetInstance(mine);
    EXPECT_EQ(&GameConfig::Instance(), mine.get());
}

TEST_F(ClientSettings, VersionConfigIsReadOnceFromTheDecodedDocument) {
    GameConfig config(SystemLanguage::English);
    // The failed read leaves nothing behind: the same config object parses the document
    // successfully further down.
    EXPECT_THROW(config.GameVersionConfig(), ArgumentException) << "no document decoded yet";

    // A null address reads as empty text, and an unknown key is skipped even when it holds a
    // nested object, so extra fields do not break the parse.
    MyInitState::VersionConfigStr =
        R"({"HotFixUrl":"https://cdn.example/hot","OurerServerIp":"10.0.0.1","DebugServerIp":"10.0.0.3",)"
        R"("InnerServerIp":null,"Other":{"x":[1,2]}})";
    const auto& parsed = config.GameVersionConfig();
    EXPECT_EQ(parsed.HotFixUrl, "https://cdn.example/hot");
    EXPECT_EQ(parsed.OurerServerIp, "10.0.0.1");
    EXPECT_EQ(parsed.InnerServerIp, "");
    EXPECT_EQ(parsed.DebugServerIp, "10.0.0.3");

    // The first successful parse is kept for the life of the config, so references handed out
    // earlier stay valid. Picking up a new document takes a new GameConfig.
    MyInitState::VersionConfigStr = R"({"OurerServerIp":"10.9.9.9"})";
    EXPECT_EQ(config.GameVersionConfig().OurerServerIp, "10.0.0.1") << "a later document does not replace it";
    EXPECT_EQ(&config.GameVersionConfig(), &parsed);
}

TEST_F(ClientSettings, BadDocumentsFailAndALaterReadRetries) {
    // The number 1e999 is well-formed JSON but too large for a double, so the parser rejects it
    // and it counts as "not JSON". A bare null parses, yet it is no object.
    const std::pair<const char*, const char*> cases[] = {
        {"", "has not been decoded"},
        {"{\"HotFixUrl\":", "not JSON"},
        {"{\"HotFixUrl\":\"x\",\"n\":1e999}", "not JSON"},
        {"[1,2]", "not an object"},
        {"null", "not an object"},
        {R"({"DebugServerIp":17})", "\"DebugServerIp\" is not text"},
    };
    // One config goes through all the broken texts. If a failure were remembered, the next case
    // would report the wrong message and the final read of "{}" could not succeed.
    GameConfig config(SystemLanguage::English);
    for (const auto& [text, message] : cases) {
        MyInitState::VersionConfigStr = text;
        try {
            config.GameVersionConfig();
            ADD_FAILURE() << "no error for " << text;
        } catch (const ArgumentException& e) {
            EXPECT_THAT(e.what(), HasSubstr(message)) << text;
        }
    }
    // An empty object is a valid document; its absent fields read as empty text.
    MyInitState::VersionConfigStr = "{}";
    EXPECT_EQ(config.GameVersionConfig().HotFixUrl, "");
}

TEST_F(ClientSettings, ServerAddressAndIdsFollowTheEnvironment) {
    MyInitState::VersionConfigStr = R"({"OurerServerIp":"o","InnerServerIp":"i","DebugServerIp":"d"})";
    struct Case {
        ServerMode mode;
        const char* ip;
        const char* id;
    };
    const Case cases[] = {
        {ServerMode::Outer, "o", "1"},
        {ServerMode::Inner, "i", "2"},
        {ServerMode::Debug, "d", "0"},
        {static_cast<ServerMode>(5), "", ""},
    };
    // The document is parsed once, but the environment is looked up on each call, so changing
    // ServerMode between calls switches the address and both ids without a new config.
    GameConfig config(SystemLanguage::English);
    for (const auto& c : cases) {
        ServerConfig::ServerMode = c.mode;
        EXPECT_EQ(config.ServerIp(), c.ip) << static_cast<int>(c.mode);
        EXPECT_EQ(config.ServerID(), c.id);
        EXPECT_EQ(config.PackageID(), c.id);
    }

    // Ids need no document; an unknown environment does not read it either.
    MyInitState::VersionConfigStr.clear();
    // A new object is needed here because the config above has already kept its parsed document
    // and would answer even with the text cleared.
    GameConfig undecoded(SystemLanguage::English);
    ServerConfig::ServerMode = static_cast<ServerMode>(5);
    EXPECT_EQ(undecoded.ServerIp(), "");
    ServerConfig::ServerMode = ServerMode::Debug;
    EXPECT_EQ(undecoded.ServerID(), "0");
    // Debug is a known environment, so asking for its address does read the document and fails on
    // the empty text.
    EXPECT_THROW(undecoded.ServerIp(), ArgumentException);
}

TEST_F(ClientSettings, DocumentAddressesCarryOneRandomQueryEach) {
    // The pattern allows a plain decimal number without leading zeros, up to ten digits, which is
    // the length of 2147483646, the largest value accepted below.
    const std::string number = "(0|[1-9][0-9]{0,9})";
    EXPECT_THAT(
        NetworkConfigPath::configPath(),
        MatchesRegex("https://127\\.0\\.0\\.1:8443/Kelvane/Rampart/DebugConfig/config\\.json\\?v" + number));
    EXPECT_THAT(
        NetworkConfigPath::alyConfigPath(),
        MatchesRegex("https://127\\.0\\.0\\.1:8443/Kelvane/Rampart/DebugConfig/config_aly\\.json\\?v" +
                     number));
    EXPECT_THAT(NetworkConfigPath::releaseConfigPath(),
                MatchesRegex("https://127\\.0\\.0\\.1:8443/Rampart/config\\.json\\?v" + number));
    for (const std::string* path : {&NetworkConfigPath::configPath(), &NetworkConfigPath::alyConfigPath(),
                                    &NetworkConfigPath::releaseConfigPath()}) {
        // The number starts two characters after the last "?v". It is read as a long long because
        // ten digits can exceed an int, and the range check should report that, not a conversion
        // error.
        const long long v = std::stoll(path->substr(path->rfind("?v") + 2));
        EXPECT_GE(v, 0);
        EXPECT_LT(v, 2147483647LL);
    }
    // Reading the three addresses above does not choose one; that takes InitConfigPath.
    EXPECT_EQ(NetworkConfigPath::GetNetworkPath(), "") << "nothing chosen yet";
}

TEST_F(ClientSettings, InitConfigPathChoosesByEnvironment) {
    struct Case {
        ServerMode mode;
        bool isAly;
        // The path functions return references to strings that keep their random number, so the
        // whole address can be compared, query included.
        const std::string& expected;
    };
    // The isAly flag matters only for Inner. Outer takes the release address and Debug the plain
    // one, whatever the flag says.
    const Case cases[] = {
        {ServerMode::Outer, false, NetworkConfigPath::releaseConfigPath()},
        {ServerMode::Outer, true, NetworkConfigPath::releaseConfigPath()},
        {ServerMode::Inner, false, NetworkConfigPath::configPath()},
        {ServerMode::Inner, true, NetworkConfigPath::alyConfigPath()},
        {ServerMode::Debug, false, NetworkConfigPath::configPath()},
        {ServerMode::Debug, true, NetworkConfigPath::configPath()},
    };
    for (const auto& c : cases) {
        // Choosing again is allowed and replaces the earlier address, unlike SetHosts, which is
        // refused after a choice.
        NetworkConfigPath::InitConfigPath(c.mode, c.isAly);
        EXPECT_EQ(NetworkConfigPath::GetNetworkPath(), c.expected) << static_cast<int>(c.mode) << c.isAly;
        EXPECT_EQ(NetworkConfigPath::GetNetworkPath(), NetworkConfigPath::realNetworkPath());
    }
    // The last case was Debug with isAly set, so this must be config.json and not config_aly.json.
    EXPECT_THAT(NetworkConfigPath::GetNetworkPath(), HasSubstr("/config.json?v"));

    // The aly address is chosen first so that the unknown mode has a distinct value to leave in
    // place.
    NetworkConfigPath::InitConfigPath(ServerMode::Inner, true);
    NetworkConfigPath::InitConfigPath(static_cast<ServerMode>(3), false);
    EXPECT_EQ(NetworkConfigPath::GetNetworkPath(), NetworkConfigPath::alyConfigPath())
        << "unknown mode: unchanged";
}

TEST_F(ClientSettings, HostsAreSettingsFixedOnceTheAddressIsChosen) {
    // The query is taken before the hosts change, so the comparison below shows that only the host
    // part is rebuilt.
    const std::string query =
        NetworkConfigPath::configPath().substr(NetworkConfigPath::configPath().rfind("?v"));
    const auto hosts = nlohmann::json::parse(R"({"DevelopmentStorageHost":"dev.example:444","Unknown":1})")
                           .get<NetworkHosts>();
    EXPECT_EQ(hosts.Scheme, "https://");
    EXPECT_EQ(hosts.ReleaseDownloadHost, "127.0.0.1:8443") << "absent keys keep their defaults";
    NetworkConfigPath::SetHosts(hosts);
    EXPECT_EQ(NetworkConfigPath::configPath(),
              "https://dev.example:444/Kelvane/Rampart/DebugConfig/config.json" + query)
        << "the random number stays";

    // Each entry has a single defect: a scheme other than http or https, an empty host, or a host
    // holding a path, a query, a user name or a space. The plain "a" and "b" are acceptable hosts.
    const NetworkHosts bad[] = {
        {"ftp://", "a", "b"},     {"https://", "", "b"},       {"https://", "a", "b/../x"},
        {"https://", "a?x", "b"}, {"https://", "a", "user@b"}, {"https://", "a b", "b"},
    };
    for (const auto& h : bad) {
        EXPECT_THROW(NetworkConfigPath::SetHosts(h), ArgumentException)
            << h.Scheme << h.DevelopmentStorageHost << " " << h.ReleaseDownloadHost;
    }
    EXPECT_EQ(NetworkConfigPath::Hosts().DevelopmentStorageHost, "dev.example:444")
        << "a refused set changes nothing";

    // A bracketed IPv6 address with a port and a host name without a port are both accepted.
    NetworkConfigPath::SetHosts({"http://", "[::1]:8080", "localhost"});
    NetworkConfigPath::InitConfigPath(ServerMode::Outer, false);
    EXPECT_THAT(NetworkConfigPath::GetNetworkPath(),
                MatchesRegex("http://localhost/Rampart/config\\.json\\?v[0-9]+"));
    // The exception type tells the two refusals apart: bad values give ArgumentException, a call
    // after the choice gives InvalidOperationException.
    EXPECT_THROW(NetworkConfigPath::SetHosts({}), InvalidOperationException);
    EXPECT_THAT(NetworkConfigPath::GetNetworkPath(), HasSubstr("http://localhost/"));
}

}  // namespace
}  // namespace ET
