#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "EngineTestSupport.h"
#include "engine/trace/TraceRecorder.h"
#include "engine/trace/TraceSpan.h"

namespace {

using Engine::AsyncTraceSpan;
using Engine::TraceRecorder;
using Engine::TraceSpan;
using nlohmann::json;

json ReadJson(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return json::parse(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// Ends any recording a test left, so that the next test starts from nothing recorded.
class TraceRecorderTest : public testing::Test {
protected:
    void TearDown() override { TraceRecorder::Instance().Stop(); }
    TraceRecorder& trace = TraceRecorder::Instance();
    EngineTest::TempFolder folder;
};

TEST_F(TraceRecorderTest, FileHoldsCompleteAsyncAndInstantEventsInOrder) {
    trace.Start();
    std::optional<AsyncTraceSpan> request;
    {
        TraceSpan frame("frame", "Frame");
        frame.Arg("frame", 1);
        request.emplace("web", "GET", "https://127.0.0.1/a \"quoted\"");
        trace.Instant("wait", "NextFrame", "step 10");
    }
    {
        TraceSpan frame("frame", "Frame");
        frame.Arg("frame", 2);
        request->End("Success");
        request->End("twice");  // ignored
    }
    const auto path = folder.Path() / "boot.trace.json";
    ASSERT_EQ(trace.StopAndWrite(path), "");

    const json document = ReadJson(path);
    const json& events = document.at("traceEvents");
    // A complete span is recorded when it ends, so the first frame follows what began inside it.
    struct Expected {
        const char* phase;
        const char* name;
        const char* category;
    };
    const Expected expected[] = {
        {"b", "GET", "web"}, {"i", "NextFrame", "wait"}, {"X", "Frame", "frame"},
        {"e", "GET", "web"}, {"X", "Frame", "frame"},
    };
    ASSERT_EQ(events.size(), std::size(expected));
    int64_t lastTs = -1;
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].at("ph"), expected[i].phase);
        EXPECT_EQ(events[i].at("name"), expected[i].name);
        EXPECT_EQ(events[i].at("cat"), expected[i].category);
        EXPECT_TRUE(events[i].contains("pid") && events[i].contains("tid"));
        if (events[i].at("ph") != "X") {
            EXPECT_GE(events[i].at("ts").get<int64_t>(), lastTs);
            lastTs = events[i].at("ts").get<int64_t>();
        }
    }
    EXPECT_EQ(events[0].at("id"), events[3].at("id"));
    EXPECT_EQ(events[0].at("args").at("detail"), "https://127.0.0.1/a \"quoted\"");
    EXPECT_EQ(events[3].at("args").at("outcome"), "Success");
    EXPECT_EQ(events[1].at("s"), "t");
    EXPECT_EQ(events[2].at("args").at("frame"), 1);
    EXPECT_EQ(events[4].at("args").at("frame"), 2);
    // The frames do not overlap, and each span covers what began inside it.
    const int64_t firstEnd = events[2].at("ts").get<int64_t>() + events[2].at("dur").get<int64_t>();
    EXPECT_LE(firstEnd, events[4].at("ts").get<int64_t>());
    EXPECT_LE(events[2].at("ts").get<int64_t>(), events[0].at("ts").get<int64_t>());
    EXPECT_EQ(document.at("otherData").at("droppedEvents"), 0);
}

TEST(TraceSafeUrl, DropsUserInformationQueryAndFragment) {
    struct Case {
        const char* url;
        const char* shown;
    };
    for (const Case& c : {
             Case{"https://127.0.0.1:8443/content/catalog.hash",
                  "https://127.0.0.1:8443/content/catalog.hash"},
             Case{"https://user:secret@host/a/b?token=1#x", "https://host/a/b"},
             Case{"http://host/path@1?k=v", "http://host/path@1"},
             Case{"file:///tmp/eb/0123", "file:///tmp/eb/0123"},
             Case{"no scheme?q", "no scheme"},
         })
        EXPECT_EQ(Engine::TraceSafeUrl(c.url), c.shown) << c.url;
}

TEST_F(TraceRecorderTest, SpansRecordOnlyIntoTheRecordingTheyBeganIn) {
    // Begun before any recording: nothing, even when they end during one.
    auto early = std::make_unique<TraceSpan>("boot", "early");
    AsyncTraceSpan earlyAsync("web", "early");
    trace.Start();
    early.reset();
    earlyAsync.End();
    EXPECT_TRUE(trace.Events().empty());

    // Begun in one recording, ended in the next (or after it stopped): nothing.
    auto stale = std::make_unique<TraceSpan>("boot", "stale");
    AsyncTraceSpan staleAsync("web", "stale");
    AsyncTraceSpan moved("web", "moved");
    trace.Start();
    stale.reset();
    staleAsync.End();
    AsyncTraceSpan target = std::move(moved);
    target.End();
    EXPECT_TRUE(trace.Events().empty());

    // A moved span ends once, under its new owner.
    AsyncTraceSpan live("web", "live");
    AsyncTraceSpan owner = std::move(live);
    live.End();
    owner.End();
    trace.Stop();
    AsyncTraceSpan afterStop("web", "after");
    ASSERT_EQ(trace.Events().size(), 2u);
    EXPECT_EQ(trace.Events()[0].phase, 'b');
    EXPECT_EQ(trace.Events()[1].phase, 'e');
    EXPECT_EQ(trace.Events()[1].name, "live");
}

TEST_F(TraceRecorderTest, RecordingIsBoundedAndSaysWhatItDropped) {
    trace.Start(3);
    for (int i = 0; i < 10; ++i)
        trace.Instant("test", std::string(2000, 'x'));
    EXPECT_EQ(trace.Events().size(), 3u);
    EXPECT_EQ(trace.DroppedCount(), 7u);
    EXPECT_EQ(trace.Events()[0].name.size(), TraceRecorder::MaxTextLength);
    const auto path = folder.Path() / "bounded.json";
    ASSERT_EQ(trace.StopAndWrite(path), "");
    EXPECT_EQ(ReadJson(path).at("otherData").at("droppedEvents"), 7);
    // A new recording starts empty.
    trace.Start();
    EXPECT_TRUE(trace.Events().empty());
    EXPECT_EQ(trace.DroppedCount(), 0u);
}

TEST_F(TraceRecorderTest, AFailedWriteLeavesNothingAndAGoodOneReplacesTheFile) {
    trace.Start();
    trace.Instant("test", "one");
    trace.Stop();
    const auto missing = folder.Path() / "no-such-folder" / "trace.json";
    const std::string error = trace.Write(missing);
    EXPECT_NE(error.find("no-such-folder"), std::string::npos) << error;
    const auto path = folder.Path() / "trace.json";
    std::ofstream(path) << "old";
    EXPECT_EQ(trace.Write(path), "");
    EXPECT_EQ(ReadJson(path).at("traceEvents").size(), 1u);
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.path().filename(), "trace.json") << "left behind: " << entry.path();
    // Non-UTF-8 bytes in a name do not spoil the file.
    trace.Start();
    trace.Instant("test", "\xff\xfe bad");
    EXPECT_EQ(trace.StopAndWrite(path), "");
    EXPECT_EQ(ReadJson(path).at("traceEvents").size(), 1u);
}

// Recordings started, stopped and written while spans of every kind begin, move and end in a random
// order: after every step the recording stays within its limit, every end has its begin in the same
// recording and ends it once, and the times of what was recorded never go back.
TEST_F(TraceRecorderTest, RandomSpansAcrossRecordingsKeepTheTraceWhole) {
    std::mt19937 random(20270104);
    std::vector<std::unique_ptr<TraceSpan>> spans;
    std::vector<AsyncTraceSpan> asyncs;
    size_t limit = TraceRecorder::DefaultMaxEvents;
    auto pick = [&](size_t size) { return std::uniform_int_distribution<size_t>(0, size - 1)(random); };
    for (int step = 0; step < 4000; ++step) {
        switch (random() % 9) {
            case 0:
                limit = 1 + random() % 40;
                trace.Start(limit);
                break;
            case 1:
                trace.Stop();
                break;
            case 2:
                spans.push_back(std::make_unique<TraceSpan>("test", "span", "detail"));
                break;
            case 3:
                if (!spans.empty()) spans.erase(spans.begin() + std::ptrdiff_t(pick(spans.size())));
                break;
            case 4:
                asyncs.emplace_back("test", "async " + std::to_string(step));
                break;
            case 5:
                if (!asyncs.empty()) asyncs[pick(asyncs.size())].End("done");
                break;
            case 6:
                if (asyncs.size() > 1) asyncs[pick(asyncs.size())] = std::move(asyncs[pick(asyncs.size())]);
                break;
            case 7:
                if (!asyncs.empty()) asyncs.erase(asyncs.begin() + std::ptrdiff_t(pick(asyncs.size())));
                break;
            case 8:
                trace.Instant("test", "instant");
                if (random() % 50 == 0) {
                    const auto path = folder.Path() / "random.json";
                    ASSERT_EQ(trace.Write(path), "");
                    EXPECT_EQ(ReadJson(path).at("traceEvents").size(), trace.Events().size());
                }
                break;
        }
        const auto& events = trace.Events();
        ASSERT_LE(events.size(), limit);
        std::map<uint64_t, std::string> open;
        int64_t last = 0;
        for (const auto& event : events) {
            if (event.phase != 'X') {
                ASSERT_GE(event.timestampUs, last) << step;
                last = event.timestampUs;
            }
            if (event.phase == 'b') {
                ASSERT_TRUE(open.emplace(event.id, event.name).second) << step;
            }
            if (event.phase == 'e') {
                auto it = open.find(event.id);
                ASSERT_TRUE(it != open.end()) << "an end without its begin, step " << step;
                ASSERT_EQ(it->second, event.name);
                open.erase(it);
            }
        }
    }
}

}  // namespace
