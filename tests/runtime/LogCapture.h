#pragma once
// Test helper: records every line written through ET::Log while it is alive. Constructing one
// installs it as the log writer; destroying it restores the writer that was installed before.
// Lines are recorded whole; `Messages` gives their first lines, dropping the stack trace that
// `Log::Error(text)` and `Log::Trace` append. Lines may be written from any thread.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/core/Log.h"

namespace ET {

enum class LogKind { Trace, Debug, Info, Warning, Error, Exception };

struct LogLine {
    LogKind Kind;
    std::string Text;
};

class LogCapture {
public:
    LogCapture() : recorder(std::make_shared<Recorder>()), previous(Log::InitLog(recorder)) {}
    ~LogCapture() { Log::InitLog(std::move(previous)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, in the order written.
    [[nodiscard]] std::vector<LogLine> Lines() const {
        std::lock_guard lock(recorder->mutex);
        return recorder->lines;
    }

    // The first line of each text of one kind, in the order written.
    [[nodiscard]] std::vector<std::string> Messages(LogKind kind) const {
        std::vector<std::string> result;
        for (const auto& line : Lines()) {
            if (line.Kind == kind) result.push_back(line.Text.substr(0, line.Text.find('\n')));
        }
        return result;
    }

    void Clear() {
        std::lock_guard lock(recorder->mutex);
        recorder->lines.clear();
    }

private:
    struct Recorder final : ILog {
        void Trace(std::string_view message) override { Add(LogKind::Trace, message); }
        void Debug(std::string_view message) override { Add(LogKind::Debug, message); }
        void Info(std::string_view message) override { Add(LogKind::Info, message); }
        void Warning(std::string_view message) override { Add(LogKind::Warning, message); }
        void Error(std::string_view message) override { Add(LogKind::Error, message); }
        void Exception(std::string_view message) override { Add(LogKind::Exception, message); }

        void Add(LogKind kind, std::string_view message) {
            std::lock_guard lock(mutex);
            lines.push_back({kind, std::string(message)});
        }

        std::mutex mutex;
        std::vector<LogLine> lines;
    };

    std::shared_ptr<Recorder> recorder;
    std::shared_ptr<ILog> previous;
};

}  // namespace ET
