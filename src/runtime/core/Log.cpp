/*
 * Filters log lines by level, adds stack or exception text where needed, and hands them to one
 * process-wide writer. The writer sits in a mutex-guarded slot; each log call copies the shared
 * pointer out and writes after the lock is released, so a writer replaced meanwhile lives until
 * its last call ends. Plain errors and exceptions bypass the level filter, and exceptions reach
 * the writer through its own Exception call.
 */
#include "runtime/core/Log.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <mutex>

#include "engine/log/Debug.h"
#include "runtime/core/Exceptions.h"
#include "runtime/services/Options.h"

namespace ET {

namespace {

struct WriterSlot {
    std::mutex mutex;
    std::shared_ptr<ILog> writer = std::make_shared<EngineLogWriter>();
};

WriterSlot& Slot() {
    static WriterSlot* slot = new WriterSlot();  // logging must keep working during static destruction
    return *slot;
}

// Because the lock ends with this function, a writer that itself logs does not deadlock on the
// mutex.
std::shared_ptr<ILog> CurrentWriter() {
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    return slot.writer;
}

std::string Demangled(const char* name) {
    int status = 0;
    // The demangler allocates its result with malloc, hence the free below; a name it rejects is
    // returned unchanged.
    char* text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = status == 0 && text ? text : name;
    std::free(text);
    return result;
}

// "binary(_ZN2ET3FooEv+0x1a) [0x...]" -> "ET::Foo()+0x1a"
std::string FrameText(const char* symbol) {
    std::string line = symbol;
    auto open = line.find('(');
    auto plus = line.find('+', open == std::string::npos ? 0 : open);
    auto close = line.find(')', open == std::string::npos ? 0 : open);
    // A frame without a symbol, such as "binary(+0x1a) [0x...]", has its plus right after the
    // parenthesis and is kept whole.
    if (open == std::string::npos || plus == std::string::npos || close == std::string::npos ||
        plus <= open + 1)
        return line;
    std::string mangled = line.substr(open + 1, plus - open - 1);
    return Demangled(mangled.c_str()) + line.substr(plus, close - plus);
}

}  // namespace

void EngineLogWriter::Trace(std::string_view message) {
    Engine::Debug::Log(message);
}
void EngineLogWriter::Debug(std::string_view message) {
    Engine::Debug::Log(message);
}
void EngineLogWriter::Info(std::string_view message) {
    Engine::Debug::Log(message);
}
void EngineLogWriter::Warning(std::string_view message) {
    Engine::Debug::LogWarning(message);
}
void EngineLogWriter::Error(std::string_view message) {
    Engine::Debug::LogError(message);
}
void EngineLogWriter::Exception(std::string_view message) {
    Engine::Debug::LogException(message);
}

std::shared_ptr<ILog> Log::InitLog(std::shared_ptr<ILog> log) {
    if (!log) log = std::make_shared<EngineLogWriter>();
    auto& slot = Slot();
    std::lock_guard lock(slot.mutex);
    // After the swap `log` holds the previous writer, which goes back to the caller.
    std::swap(slot.writer, log);
    return log;
}

std::shared_ptr<ILog> Log::Writer() { return CurrentWriter(); }

bool Log::CheckLogLevel(int32_t level) {
    // With LogLevel 3, Debug fails (3 <= 2 is false) while Info (3) and Warning (4) pass.
    return Options::Instance().LogLevel <= level;
}

void Log::Trace(std::string_view message) {
    if (!CheckLogLevel(DebugLevel)) return;
    // Skipping two frames drops StackTrace and this function, so the text starts at whoever called
    // it.
    CurrentWriter()->Trace(fmt::format("{0}\n{1}", message, StackTrace(2)));
}

void Log::Debug(std::string_view message) {
    if (!CheckLogLevel(DebugLevel)) return;
    CurrentWriter()->Debug(message);
}

void Log::Info(std::string_view message) {
    if (!CheckLogLevel(InfoLevel)) return;
    CurrentWriter()->Info(message);
}

void Log::Warning(std::string_view message) {
    if (!CheckLogLevel(WarningLevel)) return;
    CurrentWriter()->Warning(message);
}

void Log::Error(std::string_view message) {
    CurrentWriter()->Error(fmt::format("{0}\n{1}", message, StackTrace(2)));
}

void Log::Error(const std::exception& e) {
    std::string text = ExceptionText(e);
    if (auto* own = dynamic_cast<const ET::Exception*>(&e)) {
        auto it = own->Data.find("StackTrace");
        if (it != own->Data.end()) text = fmt::format("{0}\n{1}", it->second, text);
    }
    CurrentWriter()->Exception(text);
}

void Log::Error(const std::exception_ptr& e) {
    if (!e) return;
    try {
        // Rethrowing is how the exception behind the pointer is reached; types outside
        // std::exception get a fixed text.
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        Error(ex);
    } catch (...) {
        CurrentWriter()->Exception("unknown exception");
    }
}

std::string Log::ExceptionText(const std::exception& e) {
    std::string name = Demangled(typeid(e).name());
    // Turns "ET::Exception" into "ET.Exception".
    for (size_t at = name.find("::"); at != std::string::npos; at = name.find("::", at))
        name.replace(at, 2, ".");
    return name + ": " + e.what();
}

std::string Log::StackTrace(int skip) {
    void* frames[64];
    int count = backtrace(frames, 64);
    // The symbol strings share one malloc block, so a single free releases them; if that
    // allocation failed, each frame prints as "?".
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, count), std::free);
    std::string text;
    for (int i = skip; i < count; ++i) {
        if (!text.empty()) text += '\n';
        text += "   at ";
        text += symbols ? FrameText(symbols.get()[i]) : "?";
    }
    return text;
}

}  // namespace ET
