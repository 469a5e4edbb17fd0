/*
 * Wraps the process-wide trace recorder around one client run. The constructor checks the folder
 * and then starts recording, Finish stops and writes the file, and the destructor covers the paths
 * that leave before Finish. An empty path turns each of these steps into a no-op.
 */
#include "BootTrace.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "engine/trace/TraceRecorder.h"

namespace Tessel {

namespace fs = std::filesystem;

void BootTrace::CheckFolder(const fs::path& file) {
    if (file.empty()) return;
    // Made absolute first: a bare name such as "boot.json" has an empty parent path, which would
    // fail the directory test.
    const fs::path folder = fs::absolute(file).parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw std::runtime_error(
            fmt::format("--trace {}: the folder {} does not exist", file.string(), folder.string()));
}

BootTrace::BootTrace(fs::path traceFile) : file(std::move(traceFile)) {
    CheckFolder(file);
    if (!file.empty()) Engine::TraceRecorder::Instance().Start();
}

BootTrace::~BootTrace() {
    if (!file.empty()) Engine::TraceRecorder::Instance().Stop();
}

std::string BootTrace::Finish() {
    if (file.empty()) return {};
    auto& recorder = Engine::TraceRecorder::Instance();
    std::string error = recorder.StopAndWrite(file);
    if (!error.empty()) return fmt::format("the trace could not be written: {}", error);
    if (recorder.DroppedCount() > 0)
        std::fprintf(
            stderr,
            "tessel: warning: the trace %s is incomplete: %zu events past its limit of %zu were dropped\n",
            file.string().c_str(), recorder.DroppedCount(), Engine::TraceRecorder::DefaultMaxEvents);
    return {};
}

}  // namespace Tessel
