// The launcher's log writer: the engine channel of each log operation, the log file beside the
// console, the console switched off (checked on the process's real stderr), a log file that cannot
// be opened, and writers replacing each other.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "engine/EngineTestSupport.h"
#include "engine/log/Debug.h"
#include "launcher/TesselLogger.h"
#include "runtime/core/Log.h"

namespace ET {
namespace {

using Engine::LogChannel;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What `write` puts on the process's standard error.
std::string StderrOf(const std::function<void()>& write, const std::filesystem::path& scratch) {
    const std::filesystem::path target = scratch / "stderr.txt";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    write();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    return ReadFile(target);
}

// Installs a writer for the scope and puts back the one before.
class Installed {
public:
    explicit Installed(TesselLogger::Options options)
        : logger(std::make_shared<TesselLogger>(std::move(options))), previous(Log::InitLog(logger)) {}
    ~Installed() {
        logger.reset();
        Log::InitLog(previous);  // the last reference to the writer goes here
    }
    std::shared_ptr<TesselLogger> logger;
    std::shared_ptr<ILog> previous;
};

TEST(TesselLogger, EachOperationReachesItsEngineChannel) {
    Installed installed({{}, false});  // the capture sees every line; the console need not
    EngineTest::LogCapture capture;
    ILog& writer = *installed.logger;
    struct Case {
        std::function<void()> write;
        LogChannel channel;
        const char* text;
    };
    const Case cases[] = {
        {[&] { writer.Trace("t"); }, LogChannel::Info, "t"},
        {[&] { writer.Debug("d"); }, LogChannel::Info, "d"},
        {[&] { writer.Info("i"); }, LogChannel::Info, "i"},
        {[&] { writer.Warning("w"); }, LogChannel::Warning, "w"},
        {[&] { writer.Error("e"); }, LogChannel::Error, "e"},
        {[&] { writer.Exception("x"); }, LogChannel::Exception, "x"},
        // Through the facade, as the runtime writes.
        {[] { Log::Warning("facade warning"); }, LogChannel::Warning, "facade warning"},
        {[] { Log::Error(std::runtime_error("boom")); }, LogChannel::Exception, "std.runtime_error: boom"},
    };
    for (const Case& c : cases) {
        capture.lines.clear();
        c.write();
        ASSERT_EQ(capture.lines.size(), 1u) << c.text;
        EXPECT_EQ(capture.lines[0].first, c.channel) << c.text;
        EXPECT_EQ(capture.lines[0].second, c.text);
    }
}

TEST(TesselLogger, WritesTheLogFileAndKeepsAnInteractiveScreenFreeOfLogLines) {
    EngineTest::TempFolder folder;
    const auto file = folder / "logs" / "client.log";  // the folder is made
    const std::string console = StderrOf(
        [&] {
            Installed installed({file, false});
            EXPECT_TRUE(installed.logger->FileOpen());
            EXPECT_FALSE(Engine::Debug::ConsoleEnabled());
            Log::Warning("warned through the writer");
            Engine::Debug::LogError("获取配置失败：written by the engine itself");
        },
        folder.Path());
    EXPECT_EQ(console, "");
    const std::string written = ReadFile(file);
    EXPECT_NE(written.find("warning warned through the writer"), std::string::npos) << written;
    EXPECT_NE(written.find("error 获取配置失败：written by the engine itself"), std::string::npos) << written;
    // Gone with its writer: the engine log is as it was.
    EXPECT_TRUE(Engine::Debug::ConsoleEnabled());
    EXPECT_EQ(Engine::Debug::LogFilePath(), "");

    // With the console on, a line shows there too; switched off later, no more.
    const std::string shown = StderrOf(
        [&] {
            Installed installed({file, true});
            Log::Warning("on the console");
            installed.logger->SetConsoleEnabled(false);
            Log::Warning("only in the file");
        },
        folder.Path());
    EXPECT_NE(shown.find("on the console"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("only in the file"), std::string::npos) << shown;
    EXPECT_NE(ReadFile(file).find("only in the file"), std::string::npos);
    EXPECT_NE(ReadFile(file).find("warned through the writer"), std::string::npos);  // appended
}

// Log.Error's "{0}\n{1}": the console shows the message alone, the file keeps the stack trace; with
// the console lowered to warnings (output piped, errors on a terminal) information stays in the file.
TEST(TesselLogger, TheConsoleShowsErrorsWithoutTheirStackTrace) {
    EngineTest::TempFolder folder;
    const auto file = folder / "client.log";
    const std::string console = StderrOf(
        [&] {
            Installed installed({file, true});
            Log::Error("WChannel connect error: 7 127.0.0.1:1 Connection refused");
            Engine::Debug::SetConsoleLevel(LogChannel::Warning);
            Log::Info("information for the file");
            Log::Warning("a warning for both");
            Engine::Debug::SetConsoleLevel(LogChannel::Info);
        },
        folder.Path());
    EXPECT_NE(console.find("error WChannel connect error: 7 127.0.0.1:1 Connection refused\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("   at "), std::string::npos) << console;
    EXPECT_EQ(console.find("information for the file"), std::string::npos) << console;
    EXPECT_NE(console.find("a warning for both"), std::string::npos) << console;
    const std::string written = ReadFile(file);
    EXPECT_NE(written.find("WChannel connect error: 7 127.0.0.1:1 Connection refused\n   at "),
              std::string::npos)
        << written;
    EXPECT_NE(written.find("information for the file"), std::string::npos) << written;
}

TEST(TesselLogger, AFileThatCannotBeOpenedKeepsTheConsoleOn) {
    EngineTest::TempFolder folder;
    std::ofstream(folder / "plain") << "a file, not a folder";
    const std::string console = StderrOf(
        [&] {
            Installed installed({folder / "plain" / "client.log", false});
            EXPECT_FALSE(installed.logger->FileOpen());
            EXPECT_TRUE(Engine::Debug::ConsoleEnabled());
            installed.logger->SetConsoleEnabled(false);
            EXPECT_TRUE(Engine::Debug::ConsoleEnabled());
            Log::Warning("not lost");
        },
        folder.Path());
    EXPECT_NE(console.find("cannot be opened; the log stays on the console"), std::string::npos) << console;
    EXPECT_NE(console.find("not lost"), std::string::npos) << console;
}

TEST(TesselLogger, ANewWriterKeepsItsOutputsWhenTheOldOneGoes) {
    EngineTest::TempFolder folder;
    auto first = std::make_shared<TesselLogger>(TesselLogger::Options{folder / "first.log", false});
    std::shared_ptr<ILog> before = Log::InitLog(first);
    first.reset();
    // Installed over the first: the first goes inside InitLog, after the second took the outputs.
    Log::InitLog(std::make_shared<TesselLogger>(TesselLogger::Options{folder / "second.log", false}));
    EXPECT_EQ(Engine::Debug::LogFilePath(), (folder / "second.log").string());
    EXPECT_FALSE(Engine::Debug::ConsoleEnabled());
    Log::Warning("to the second");
    Log::InitLog(before);
    EXPECT_EQ(Engine::Debug::LogFilePath(), "");
    EXPECT_TRUE(Engine::Debug::ConsoleEnabled());
    EXPECT_NE(ReadFile(folder / "second.log").find("to the second"), std::string::npos);
    EXPECT_EQ(ReadFile(folder / "first.log").find("to the second"), std::string::npos);
}

}  // namespace
}  // namespace ET
