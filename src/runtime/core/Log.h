#pragma once
// The runtime's logging facade. Lines go through one writer (`ILog`), installed once at start-up with
// `Log::InitLog`; until then they go to the engine log. A line is written when
// `Options::Instance().LogLevel` is at or below the operation's threshold (Trace and Debug 2, Info 3,
// Warning 4); errors are always written. `Trace` and `Error(text)` append the caller's stack trace
// ("{0}\n{1}"). Format forms take fmt placeholders, so "{0}" texts are used as they stand.
// Writers may be called from any thread that logs; the facade itself keeps no state beyond the writer.

#include <fmt/format.h>

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace ET {

enum class LogLevel : int32_t { TraceLevel = 1, DebugLevel = 2, InfoLevel = 3, WarningLevel = 4 };

class ILog {
public:
    virtual ~ILog() = default;
    virtual void Trace(std::string_view message) = 0;
    virtual void Debug(std::string_view message) = 0;
    virtual void Info(std::string_view message) = 0;
    virtual void Warning(std::string_view message) = 0;
    virtual void Error(std::string_view message) = 0;
    // The text of an exception, with its stack trace when it carried one.
    virtual void Exception(std::string_view message) = 0;
};

// Sends Trace, Debug and Info to the engine's information log, Warning to its warning log, Error to
// its error log and exceptions to its exception log.
class EngineLogWriter final : public ILog {
public:
    void Trace(std::string_view message) override;
    void Debug(std::string_view message) override;
    void Info(std::string_view message) override;
    void Warning(std::string_view message) override;
    void Error(std::string_view message) override;
    void Exception(std::string_view message) override;
};

// Drops every line: for code that runs the runtime with nobody reading its log (benchmarks, drivers).
class SilentLog final : public ILog {
public:
    void Trace(std::string_view) override {}
    void Debug(std::string_view) override {}
    void Info(std::string_view) override {}
    void Warning(std::string_view) override {}
    void Error(std::string_view) override {}
    void Exception(std::string_view) override {}
};

class Log {
public:
    static constexpr int32_t TraceLevel = 1;
    static constexpr int32_t DebugLevel = 2;
    static constexpr int32_t InfoLevel = 3;
    static constexpr int32_t WarningLevel = 4;

    // Installs the writer (null restores the engine log writer) and returns the previous one.
    static std::shared_ptr<ILog> InitLog(std::shared_ptr<ILog> log);
    // The installed writer; the reference keeps it alive while the caller uses it.
    static std::shared_ptr<ILog> Writer();

    static void Trace(std::string_view message);
    static void Debug(std::string_view message);
    static void Info(std::string_view message);
    static void Warning(std::string_view message);
    static void Error(std::string_view message);
    static void Error(const std::exception& e);
    static void Error(const std::exception_ptr& e);

    template <class... A>
    static void Trace(fmt::format_string<A...> format, A&&... args) {
        if (CheckLogLevel(DebugLevel)) Trace(std::string_view(fmt::format(format, std::forward<A>(args)...)));
    }
    template <class... A>
    static void Debug(fmt::format_string<A...> format, A&&... args) {
        if (CheckLogLevel(DebugLevel)) Debug(std::string_view(fmt::format(format, std::forward<A>(args)...)));
    }
    template <class... A>
    static void Info(fmt::format_string<A...> format, A&&... args) {
        if (CheckLogLevel(InfoLevel)) Info(std::string_view(fmt::format(format, std::forward<A>(args)...)));
    }
    template <class... A>
    static void Warning(fmt::format_string<A...> format, A&&... args) {
        if (CheckLogLevel(WarningLevel))
            Warning(std::string_view(fmt::format(format, std::forward<A>(args)...)));
    }
    template <class... A>
    static void Error(fmt::format_string<A...> format, A&&... args) {
        Error(std::string_view(fmt::format(format, std::forward<A>(args)...)));
    }

    // The text an exception is logged with: its class and message.
    static std::string ExceptionText(const std::exception& e);
    // The stack of the calling thread, one frame a line, skipping `skip` innermost frames.
    static std::string StackTrace(int skip = 1);

private:
    static bool CheckLogLevel(int32_t level);
};

}  // namespace ET
