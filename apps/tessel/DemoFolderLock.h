#pragma once
// The exclusive lock a `tessel demo` run holds on its demo folder from before it touches anything
// there until it ends: the content it builds, the server port it records, and the client's settings
// store in the data folder around it are one run's alone. A second run on the same folder is refused
// at once (it does not wait: a demo runs for a while and a silent wait looks like a hang), with a
// message naming the folder and the process that holds it.
//
// An advisory lock (flock) on "<demo folder>/run.lock", which also holds the holder's process id for
// the message. The kernel drops the lock when the process ends, however it ends, so a crashed run
// never leaves the folder locked.

#include <filesystem>

namespace Tessel {

class DemoFolderLock {
public:
    static constexpr const char* FileName = "run.lock";

    // Creates the folder if needed and takes the lock; std::runtime_error when another run holds it
    // or the lock file cannot be used.
    explicit DemoFolderLock(const std::filesystem::path& folder);
    ~DemoFolderLock();
    DemoFolderLock(const DemoFolderLock&) = delete;
    DemoFolderLock& operator=(const DemoFolderLock&) = delete;

private:
    int fd = -1;
};

}  // namespace Tessel
