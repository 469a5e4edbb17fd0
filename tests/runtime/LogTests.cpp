/*
 * Checks which log calls reach the installed writer and what text they carry. The fixture captures
 * the lines, and the tests vary the level held in the shared options, which is put back after each
 * test so that later tests see the old threshold.
 */
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"
#include "runtime/services/Options.h"

namespace ET::Tests {

class LogTest : public ::testing::Test {
protected:
    void TearDown() override { Options::Instance().LogLevel = savedLevel; }
    int32_t savedLevel = Options::Instance().LogLevel;
    LogCapture log;
};

// Trace and debug lines share one threshold: even at DebugLevel trace lines come through. Errors
// are still written at 5, where warnings are dropped.
TEST_F(LogTest, LinesPassTheLevelThresholds) {
    struct Case {
        int32_t level;
        std::vector<LogKind> written;
    };
    const Case cases[] = {
        {Log::TraceLevel, {LogKind::Trace, LogKind::Debug, LogKind::Info, LogKind::Warning, LogKind::Error}},
        {Log::DebugLevel, {LogKind::Trace, LogKind::Debug, LogKind::Info, LogKind::Warning, LogKind::Error}},
        {Log::InfoLevel, {LogKind::Info, LogKind::Warning, LogKind::Error}},
        {Log::WarningLevel, {LogKind::Warning, LogKind::Error}},
        {5, {LogKind::Error}},
    };
    for (const auto& c : cases) {
        log.Clear();
        Options::Instance().LogLevel = c.level;
        Log::Trace("t");
        Log::Debug("d");
        Log::Info("i");
        Log::Warning("w");
        Log::Error("e");
        std::vector<LogKind> written;
        for (const auto& line : log.Lines())
            written.push_back(line.Kind);
        EXPECT_EQ(written, c.written) << "LogLevel " << c.level;
    }
}

TEST_F(LogTest, TraceAndErrorTextCarryTheCallersStack) {
    Log::Trace("where {0}", 1);
    Log::Error("failed {0} {1}", "to", 2);
    Log::Info("plain {0}", 3);
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Text.substr(0, lines[0].Text.find('\n')), "where 1");
    // The stack follows the message on lines of its own, so the first line is compared exactly and
    // the rest only searched for a frame. Info lines have no stack and are compared whole.
    EXPECT_NE(lines[0].Text.find("\n   at "), std::string::npos);
    EXPECT_EQ(lines[1].Text.substr(0, lines[1].Text.find('\n')), "failed to 2");
    EXPECT_NE(lines[1].Text.find("\n   at "), std::string::npos);
    EXPECT_EQ(lines[2].Text, "plain 3");
}

TEST_F(LogTest, ExceptionsAreWrittenWithTheirClassAndCarriedStack) {
    Log::Error(InvalidOperationException("bad state"));
    InvalidOperationException carried("bad again");
    // A stack stored under this key is written before the class and message.
    carried.Data["StackTrace"] = "at somewhere";
    Log::Error(carried);
    Log::Error(std::make_exception_ptr(std::runtime_error("plain")));
    auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].Kind, LogKind::Exception);
    EXPECT_EQ(lines[0].Text, "ET.InvalidOperationException: bad state");
    EXPECT_EQ(lines[1].Text, "at somewhere\nET.InvalidOperationException: bad again");
    // Class names are written with dots in place of the C++ double colons.
    EXPECT_EQ(lines[2].Text, "std.runtime_error: plain");
}

}  // namespace ET::Tests
