// The start sequence's network pieces against a real HTTP server on 127.0.0.1: the document
// download with its attempt count and log lines, and the client error report as the server gets it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "clientconfig/ServerConfig.h"
#include "engine/EngineTestSupport.h"
#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/web/HttpFileServer.h"
#include "engine/web/WebRequestEngine.h"
#include "launcher/AssetComponentConfig.h"
#include "launcher/DownloadBundleHelper.h"
#include "launcher/SendErrorLogRequestTool.h"

namespace BM {
namespace {

using Engine::LogChannel;

// Each test starts a download or an error report as a task, then RunUntil drives application
// frames on a manual clock until the task completes. After that the test reads the result and,
// where requests matter, compares it with what the server recorded. The report's port is a static
// that outlives a test, so SetUp points it at the started server and TearDown puts 3001 back.
class LauncherNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(folder / "version.json") << R"({"data":"x"})";
        server.Start();
        ET::SendErrorLogRequestTool::ErrorLogPort = server.Port();
    }
    void TearDown() override { ET::SendErrorLogRequestTool::ErrorLogPort = 3001; }

    // At most 2000 frames of 100 move the manual clock by 200000, so a task that hangs ends in a
    // failed assertion instead of an endless loop.
    template <class Done>
    bool RunUntil(Done done, int maxFrames = 2000) {
        for (int i = 0; i < maxFrames && !done(); ++i) {
            clock->Advance(100);
            app->RunFrame();
            // Socket traffic runs in real time, not on the manual clock, so each frame also waits
            // on the request engine.
            Engine::WebRequestEngine::Instance().WaitUntil([&] { return done(); }, 1);
        }
        // Asked once more because the task may finish in the very last frame.
        return done();
    }

    // Members are built from top to bottom and destroyed in reverse: the server takes the folder's
    // path, so the folder must come first and outlive it.
    EngineTest::TempFolder folder;
    Engine::HttpFileServer server{folder.Path()};
    Engine::ScopedManualClock clock{1'000'000};
    Engine::ScopedApplication app;
};

TEST_F(LauncherNetwork, DownloadGivesTheBodyAndCode) {
    auto task = DownloadBundleHelper::DownloadDataByUrl(server.BaseUrl() + "/version.json");
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    DownloadResult result = task.GetResult();
    ASSERT_TRUE(result.body.has_value());
    EXPECT_EQ(std::string(result.body->begin(), result.body->end()), R"({"data":"x"})");
    EXPECT_EQ(result.responseCode, 200);
    // One request shows that a success is not tried again.
    EXPECT_EQ(server.RequestCount("/version.json"), 1);
}

TEST_F(LauncherNetwork, AFailingDownloadIsTriedMaxDownLoadCountTimesThenLogged) {
    EngineTest::LogCapture log;
    server.SetFault("/version.json", {.Status = 404});
    const std::string url = server.BaseUrl() + "/version.json";
    auto task = DownloadBundleHelper::DownloadDataByUrl(url);
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    DownloadResult result = task.GetResult();
    EXPECT_FALSE(result.body.has_value());
    EXPECT_EQ(result.responseCode, 404);
    // The limit counts the first attempt too: 3 requests in all, not 1 plus 3.
    EXPECT_EQ(server.RequestCount("/version.json"), AssetComponentConfig::MaxDownLoadCount());
    EXPECT_EQ(AssetComponentConfig::MaxDownLoadCount(), 3);  // the built-in "BMConfig"
    EXPECT_TRUE(log.Contains(LogChannel::Info, "下载Bundle失败 重试\n"));
    EXPECT_TRUE(log.Contains(LogChannel::Info, "404"));
    EXPECT_TRUE(log.Contains(LogChannel::Error, "下载资源失败: " + url));
}

TEST_F(LauncherNetwork, TheErrorReportArrivesAsJsonInMemberOrder) {
    server.SetCannedResponse(ET::SendErrorLogRequestTool::Path, {});
    auto task = ET::SendErrorLogRequestTool::StartAsync(300, "404");
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    task.GetResult();
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Path, ET::SendErrorLogRequestTool::Path);
    EXPECT_EQ(requests[0].Headers["content-type"], "application/json");
    // Compared as text, since parsed JSON would hide the member order.
    EXPECT_EQ(requests[0].Body, R"({"err_code":300,"err_log":"404"})");
}

TEST_F(LauncherNetwork, AReportThatCannotBeDeliveredFailsWithTheRequestError) {
    // ErrorLogPort still holds the stopped server's port, so the report goes where nothing
    // answers.
    server.Stop();
    auto task = ET::SendErrorLogRequestTool::StartAsync(300, "404");
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    try {
        task.GetResult();
        ADD_FAILURE() << "the report did not fail";
    } catch (const std::exception& e) {
        EXPECT_THAT(e.what(), ::testing::StartsWith("request error: "));
    }
}

}  // namespace
}  // namespace BM
