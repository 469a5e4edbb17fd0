#pragma once
// `--trace FILE` of `tessel demo` and `tessel boot`: records the boot (frames, start-sequence steps,
// web requests, catalog and bundle operations, module loads) while the client runs and writes it as
// a Chrome trace (open it in chrome://tracing or ui.perfetto.dev).
//
// The folder of FILE must exist: that is checked before the client starts, so a typo does not cost
// a whole boot. The file is written when the client has quit, under a temporary name and renamed.

#include <filesystem>
#include <string>

namespace Tessel {

class BootTrace {
public:
    // Throws std::runtime_error when `file` is not empty and its folder is missing.
    static void CheckFolder(const std::filesystem::path& file);
    // Starts recording when `file` is not empty (CheckFolder first).
    explicit BootTrace(std::filesystem::path file);
    // Stops a recording that Finish did not end.
    ~BootTrace();
    BootTrace(const BootTrace&) = delete;
    BootTrace& operator=(const BootTrace&) = delete;

    // Stops and writes the file. Returns the reason when it could not be written, else empty (also
    // when nothing was recorded); a trace that reached its event limit is written with a warning on
    // stderr.
    std::string Finish();

private:
    std::filesystem::path file;
};

}  // namespace Tessel
