// The boot analytics events with their real receivers: a settings file for the once-per-device
// markers, the desktop host's log for the native bridge and the analytics SDK's events file.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "clientconfig/ServerConfig.h"
#include "engine/EngineTestSupport.h"
#include "engine/device/Device.h"
#include "engine/device/HostActivity.h"
#include "engine/loop/Clock.h"
#include "engine/settings/SqliteSettings.h"
#include "launcher/AnalyticsHelper.h"
#include "launcher/SdkDataAnalysisCustomEvent.h"
#include "launcher/SdkDataAnalysisCustomEventsHelper.h"
#include "runtime/LogCapture.h"

namespace ET::Tests {

namespace {

using Events = SdkDataAnalysisCustomEvent;
using Helper = SdkDataAnalysisCustomEventsHelper;

// Built from the source directory given at compile time, so the test does not depend on the
// working directory.
const std::filesystem::path DefaultTokens =
    std::filesystem::path(TESSEL_SOURCE_DIR) / "demo/config/analytics-tokens.json";

// Reads one JSON value per line. A file that does not exist gives an empty list, so a test can
// check that nothing was sent even if the log was never created. A line that is not valid JSON
// throws and fails the test.
std::vector<nlohmann::json> JsonLines(const std::filesystem::path& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

class BootAnalyticsTest : public ::testing::Test {
public:
    BootAnalyticsTest() {
        // The data path is set first so that everything made afterwards belongs to this test's
        // folder. The tokens must be loaded before an event is sent, and Restart comes last to
        // open the settings and configure the analytics.
        Engine::Device::SetPersistentDataPath(folder.Path());
        ServerConfig::BeUseSDK = true;
        EXPECT_EQ(Events::LoadTokens(DefaultTokens), "");
        Engine::HostActivity::SetCurrent(std::make_shared<Engine::HostLogActivity>(folder / "host.log"));
        Restart();
    }
    ~BootAnalyticsTest() override {
        // Puts the process-wide state back for the next test. This body runs before the members
        // are destroyed, so the SDK and the settings are let go while the temporary folder still
        // exists.
        AnalyticsHelper::SetInstance(nullptr);
        ServerConfig::BeUseSDK = previousUseSdk;
        Engine::HostActivity::SetCurrent(nullptr);
        Engine::Settings::SetCurrent(nullptr);
        Engine::Device::SetPersistentDataPath({});
    }

    // A new process on the same device: the settings file opened again, the analytics SDK made again.
    void Restart() {
        AnalyticsHelper::SetInstance(nullptr);
        // Cleared first on purpose: the next line builds the new settings object before it
        // replaces the current one, and without this step the same database file would be open
        // twice.
        Engine::Settings::SetCurrent(nullptr);
        Engine::Settings::SetCurrent(std::make_shared<Engine::SqliteSettings>(folder / "settings.db"));
        AnalyticsHelper::Configure(Engine::AnalyticsSdkOptions{"tessel-test", "", folder / "analytics"});
    }

    // What the native bridge received: (name, token) pairs.
    [[nodiscard]] std::vector<std::pair<std::string, std::string>> HostCalls() const {
        std::vector<std::pair<std::string, std::string>> calls;
        for (const auto& line : JsonLines(folder / "host.log")) {
            // The bridge log names the called method, so a call to a different one fails here
            // instead of being counted as an event.
            EXPECT_EQ(line["method"], "SdkDataAnalysisCustomEvents");
            calls.emplace_back(line["args"][0], line["args"][1]);
        }
        return calls;
    }
    // The analytics SDK's events, without the automatic start events.
    [[nodiscard]] std::vector<nlohmann::json> Tracked() const {
        std::vector<nlohmann::json> events;
        for (auto& event : JsonLines(folder / "analytics/events.jsonl")) {
            // Start events depend on how often the SDK was made, not on what a test sent, so they
            // are left out of the counts.
            if (event["#event_name"] != "#app_start") events.push_back(event);
        }
        return events;
    }

    // Initialized before the constructor body overwrites the flag, so this holds the value the
    // destructor has to restore.
    bool previousUseSdk = ServerConfig::BeUseSDK;
    // Time stands still at this value, which lets a test compare an event's time exactly.
    Engine::ScopedManualClock clock{1772323200000};
    EngineTest::TempFolder folder;
};

TEST_F(BootAnalyticsTest, AnEventIsSentOncePerDeviceAcrossRestarts) {
    LogCapture log;
    // One call reaches four places: the log line, the native bridge, the analytics file and the
    // marker in the settings.
    Helper::SendByUniqueDevices(Events::SessionBegin);
    const std::string token = Events::SessionBegin.value;
    ASSERT_EQ(token.size(), 6u);
    EXPECT_EQ(HostCalls(), (std::vector<std::pair<std::string, std::string>>{{"SessionBegin", token}}));
    EXPECT_EQ(log.Messages(LogKind::Info), std::vector<std::string>{"埋点事件：SessionBegin,值：" + token});
    std::vector<nlohmann::json> tracked = Tracked();
    ASSERT_EQ(tracked.size(), 1u);
    const std::string device = Engine::Device::DeviceUniqueIdentifier();
    EXPECT_EQ(tracked[0]["#event_name"], "Login_client");
    EXPECT_EQ(tracked[0]["#distinct_id"], device);
    EXPECT_EQ(tracked[0]["#time"], 1772323200000);
    EXPECT_EQ(tracked[0]["properties"]["device_id"], device);  // a common property of the first run
    // The marker is stored under the event's own name. The second key marks that the common
    // properties have been set on this device.
    EXPECT_EQ(Engine::Settings::Current().GetInt("SessionBegin"), 1);
    EXPECT_EQ(Engine::Settings::Current().GetInt("FirstSetSuperProperties"), 1);

    // Each pass reopens the settings file, so it is the stored marker, not something held in
    // memory, that stops the repeated sends.
    for (int run = 0; run < 2; ++run) {
        Restart();
        Helper::SendByUniqueDevices(Events::SessionBegin);
    }
    EXPECT_EQ(HostCalls().size(), 1u);
    EXPECT_EQ(Tracked().size(), 1u);

    // Another event still goes out once, with the distinct id and common properties kept by the SDK.
    Helper::SendByUniqueDevices(Events::LoadServerVersionFileStart);
    Helper::SendByUniqueDevices(Events::LoadServerVersionFileStart);
    EXPECT_EQ(HostCalls().back().first, "LoadServerVersionFileStart");
    tracked = Tracked();
    ASSERT_EQ(tracked.size(), 2u);
    EXPECT_EQ(tracked[1]["#event_name"], "Login_list_start");
    EXPECT_EQ(tracked[1]["#distinct_id"], device);
    EXPECT_EQ(tracked[1]["properties"]["device_id"], device);
    // The SDK starts on first use, with an automatic start event: in the first run and the last one;
    // the runs between sent nothing and never made it.
    EXPECT_EQ(JsonLines(folder / "analytics/events.jsonl").size() - tracked.size(), 2u);
}

TEST_F(BootAnalyticsTest, ErrorCodesChooseTheirFamilyEventAndAreSentEveryTime) {
    struct Case {
        int64_t code;
        const char* suffix;
    };
    // The codes sit at the edges of each family: 300 to 306, 400 to 417 and 500 to 505 keep their
    // number, and the neighbours 299, 307, 418 and 506 become "Other". 0 and -1 share "0", while
    // 200 and -2 belong to no family. INT64_MAX shows that a code is not narrowed on its way.
    const Case cases[] = {{0, "0"},       {-1, "0"},      {300, "300"},   {306, "306"},
                          {307, "Other"}, {299, "Other"}, {400, "400"},   {404, "404"},
                          {417, "417"},   {418, "Other"}, {500, "500"},   {505, "505"},
                          {506, "Other"}, {-2, "Other"},  {200, "Other"}, {INT64_MAX, "Other"}};
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Helper::SendLoadServerVersionFileErrorCode(c.code);
        Helper::SendLoadServerVersionLogErrorCode(c.code);
        // Each case sends one file error and one log error, and the output files grow across the
        // loop. The newest pair is therefore at sent - 2 and sent - 1.
        sent += 2;
        auto calls = HostCalls();
        // Stops the test on a wrong count, because the indexing below would otherwise read outside
        // the vector.
        ASSERT_EQ(calls.size(), sent);
        EXPECT_EQ(calls[sent - 2].first, std::string("LoadServerVersionFileError") + c.suffix);
        EXPECT_EQ(calls[sent - 1].first, std::string("LoadServerVersionLogError") + c.suffix);
        auto tracked = Tracked();
        ASSERT_EQ(tracked.size(), sent);
        EXPECT_EQ(tracked[sent - 2]["#event_name"], "Login_list_wrong");
        // The event name is the same for the whole family, and the exact code travels as a
        // property. For 418 the bridge sees just "Other", but the number is still recorded here.
        EXPECT_EQ(tracked[sent - 2]["properties"]["list_wrong_code"], c.code);
        EXPECT_EQ(tracked[sent - 1]["#event_name"], "Login_info_wrong");
        EXPECT_EQ(tracked[sent - 1]["properties"]["info_wrong_code"], c.code);
    }
    // Failures are never marked: the same code goes out again.
    Helper::SendLoadServerVersionFileErrorCode(404);
    EXPECT_EQ(HostCalls().back().first, "LoadServerVersionFileError404");
    // The once-per-device path would have left a key with this name; failures leave none, so they
    // can be sent again.
    EXPECT_FALSE(Engine::Settings::Current().HasKey("LoadServerVersionFileError404"));
}

TEST_F(BootAnalyticsTest, WithTheSdkSwitchedOffOnlyTheLogLineAndTheMarkerRemain) {
    ServerConfig::BeUseSDK = false;
    LogCapture log;
    Helper::SendByUniqueDevices(Events::InitCodeStart);
    Helper::SendLoadServerVersionFileErrorCode(404);
    // A direct call to the analytics helper obeys the same switch, and it adds no line to the two
    // expected below.
    AnalyticsHelper::Instance().TrackEvent("DecodeServerVersionFileError");
    EXPECT_EQ(log.Messages(LogKind::Info),
              (std::vector<std::string>{"埋点事件：InitCodeStart,值：" + Events::InitCodeStart.value,
                                        "埋点事件：LoadServerVersionFileError404,值：" +
                                            Events::LoadServerVersionFileError404.value}));
    EXPECT_TRUE(HostCalls().empty());
    EXPECT_TRUE(Tracked().empty());
    // The marker is written although nothing went out, so an event that occurs while the SDK is
    // off counts as used up.
    EXPECT_EQ(Engine::Settings::Current().GetInt("InitCodeStart"), 1);

    // The marker holds once the SDK is back: the event is not sent later either.
    ServerConfig::BeUseSDK = true;
    Helper::SendByUniqueDevices(Events::InitCodeStart);
    EXPECT_TRUE(HostCalls().empty());
    // Without a host activity the native call is lost; the analytics SDK still records.
    Engine::HostActivity::SetCurrent(nullptr);
    // A different event is needed here, since InitCodeStart is already marked and would be
    // skipped.
    Helper::SendByUniqueDevices(Events::InitCodeEnd);
    EXPECT_EQ(Tracked().back()["#event_name"], "Login_assembly_end");
}

TEST_F(BootAnalyticsTest, TheSdkLogSwitchWritesEachEventToTheEngineLog) {
    std::vector<std::string> lines;
    Engine::Debug::SetCapture([&](Engine::LogChannel, std::string_view text) { lines.emplace_back(text); });
    AnalyticsHelper::Instance().EnableLog(false);
    AnalyticsHelper::Instance().TrackEvent("quiet");
    // Counted after the quiet event, so lines written while the SDK starts do not matter. The loud
    // event must then add exactly one.
    size_t quiet = lines.size();
    AnalyticsHelper::Instance().EnableLog(true);
    AnalyticsHelper::Instance().TrackEvent("loud", {{"n", 1}});
    // The capture refers to a local vector, so it is removed before an assertion can leave the
    // function.
    Engine::Debug::SetCapture(nullptr);
    ASSERT_EQ(lines.size(), quiet + 1);
    EXPECT_NE(lines.back().find("\"#event_name\":\"loud\""), std::string::npos) << lines.back();
}

TEST(BootAnalyticsCatalog, TheShippedTokensCoverEveryNamedEventAndBadTokenFilesChangeNothing) {
    ASSERT_EQ(Events::LoadTokens(DefaultTokens), "");
    ASSERT_EQ(Events::All().size(), 80u);
    std::set<std::string> names;
    std::set<std::string> tokens;
    for (const AnalysisCustomEvent* event : Events::All()) {
        // Two of the 80 entries have no name. They must have no token either, and they are left
        // out of the sets below.
        if (event->name.empty()) {
            EXPECT_TRUE(event->value.empty());
            continue;
        }
        names.insert(std::string(event->name));
        tokens.insert(event->value);
    }
    EXPECT_EQ(names.size(), 78u);
    // Tokens are collected in a set, so 78 also proves that no two named events share one.
    EXPECT_EQ(tokens.size(), 78u);
    // Kept to show that a refused set of tokens is refused as a whole.
    const std::string before = Events::SessionBegin.value;

    // A full set with a well-formed token for each named event. Every case below breaks it in one
    // place, so the reported error can have no other cause.
    std::map<std::string, std::string> complete;
    for (const AnalysisCustomEvent* event : Events::All()) {
        if (!event->name.empty()) complete[std::string(event->name)] = "zzzzzz";
    }
    struct Case {
        const char* what;
        std::function<void(std::map<std::string, std::string>&)> change;
        const char* error;
    };
    const Case cases[] = {
        {"missing", [](auto& t) { t.erase("InitCodeEnd"); }, "no token for the event InitCodeEnd"},
        {"unknown", [](auto& t) { t["InitCodeMiddle"] = "abc123"; },
         "a token for an unknown event: InitCodeMiddle"},
        {"empty name", [](auto& t) { t[""] = "abc123"; }, "a token for an unknown event: "},
        {"upper case", [](auto& t) { t["SessionBegin"] = "ABC123"; }, "the token of SessionBegin is not"},
        {"short", [](auto& t) { t["SessionBegin"] = "abc12"; }, "the token of SessionBegin is not"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case keeps one change from leaking into the next.
        auto tokensCase = complete;
        c.change(tokensCase);
        std::string error = Events::SetTokens(tokensCase);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        // Had SetTokens written entries before finding the bad one, SessionBegin could now hold
        // "zzzzzz" instead of its earlier value.
        EXPECT_EQ(Events::SessionBegin.value, before);
    }
    EngineTest::TempFolder folder;
    // Three ways a file can fail before its tokens are looked at as a set: the wrong top-level
    // type, a value that is not a string, and no file at all.
    std::ofstream(folder / "array.json") << "[1, 2]";
    std::ofstream(folder / "number.json") << "{\"SessionBegin\": 123456}";
    EXPECT_NE(Events::LoadTokens(folder / "array.json").find("not a JSON object"), std::string::npos);
    EXPECT_NE(Events::LoadTokens(folder / "number.json").find("is not a text"), std::string::npos);
    EXPECT_NE(Events::LoadTokens(folder / "absent.json").find("cannot read"), std::string::npos);
    EXPECT_EQ(Events::SessionBegin.value, before);
}

}  // namespace

}  // namespace ET::Tests

namespace ET::Tests {

namespace {

// A randomized run of sends, failures, restarts and switches of the SDK, checked against a model of
// what each receiver must have seen.
TEST_F(BootAnalyticsTest, ARandomizedRunAgreesWithAModelOfTheMarkers) {
    std::vector<AnalysisCustomEvent*> unique;
    for (AnalysisCustomEvent* event : Events::All()) {
        // The model below adds one to both receivers for each send, so it takes just the events
        // that have a name for each of them.
        if (!event->TA_EventName.empty() && !event->name.empty()) unique.push_back(event);
    }
    const int seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE(seed);  // --gtest_random_seed replays a run
    std::mt19937 random(seed);
    // Stands for the markers in the settings file. Restart leaves it alone, because the real
    // markers must survive a restart.
    std::set<std::string> marked;
    bool useSdk = true;
    size_t hostCalls = 0;
    size_t tracked = 0;
    for (int step = 0; step < 300; ++step) {
        // Out of ten equally likely values, six send a once-per-device event, two send an error
        // code, one restarts and one flips the SDK switch.
        int action = int(random() % 10);
        if (action < 6) {
            AnalysisCustomEvent& event = *unique[random() % unique.size()];
            // True on the first insertion. The event is marked even while the SDK is off, so a
            // later send with the SDK on must not raise the counts.
            bool first = marked.insert(std::string(event.name)).second;
            Helper::SendByUniqueDevices(event);
            if (first && useSdk) {
                ++hostCalls;
                ++tracked;
            }
        } else if (action < 8) {
            // Gives codes from -50 to 649, which covers the three numbered families, the special
            // values 0 and -1, and plenty that fall under "Other".
            int64_t code = int64_t(random() % 700) - 50;
            if (random() % 2)
                Helper::SendLoadServerVersionFileErrorCode(code);
            else
                Helper::SendLoadServerVersionLogErrorCode(code);
            // No marker is consulted for failures: each one counts while the SDK is on, repeated
            // codes included.
            if (useSdk) {
                ++hostCalls;
                ++tracked;
            }
        } else if (action == 8) {
            Restart();
        } else {
            useSdk = !useSdk;
            ServerConfig::BeUseSDK = useSdk;
        }
    }
    // Both files are appended to across restarts, so the totals cover the whole run.
    EXPECT_EQ(HostCalls().size(), hostCalls);
    EXPECT_EQ(Tracked().size(), tracked);
    // Reopens the settings so that the markers are read back from the file. An event that was not
    // drawn must read 0.
    Restart();
    for (const AnalysisCustomEvent* event : unique)
        EXPECT_EQ(Engine::Settings::Current().GetInt(event->name),
                  marked.contains(std::string(event->name)) ? 1 : 0);
}

}  // namespace

}  // namespace ET::Tests
