/*
 * Takes a non-blocking exclusive flock on a file in the demo folder and keeps the descriptor open
 * for the object's lifetime, because closing it releases the lock. The holder writes its process
 * id into the file, and a refused run reads it back for its error message.
 */
#include "DemoFolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace Tessel {

namespace {

// The process id the holder wrote into the lock file, or empty.
std::string HolderOf(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    std::string pid(text, got > 0 ? static_cast<size_t>(got) : 0);
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
        pid.pop_back();
    // "4711\n" gives "4711"; text with any other character left in it gives empty, so the message
    // then names no process.
    return pid.find_first_not_of("0123456789") == std::string::npos ? pid : std::string();
}

}  // namespace

DemoFolderLock::DemoFolderLock(const std::filesystem::path& folder) {
    std::error_code ec;
    // A failure here surfaces in the open below, which reports it.
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path file = folder / FileName;
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        throw std::runtime_error(fmt::format("cannot lock the demo folder '{}': {}: {}", folder.string(),
                                             file.string(), std::strerror(errno)));
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved at once, since HolderOf and close may overwrite errno.
        const int error = errno;
        if (error == EINTR) continue;
        // The descriptor is closed by hand after this read because a throwing constructor never
        // runs its destructor.
        std::string holder = error == EWOULDBLOCK ? HolderOf(fd) : std::string();
        ::close(fd);
        fd = -1;
        if (error != EWOULDBLOCK) {
            throw std::runtime_error(
                fmt::format("cannot lock the demo folder '{}': {}", folder.string(), std::strerror(error)));
        }
        throw std::runtime_error(fmt::format(
            "the demo folder '{}' is in use by another `tessel demo` run{}; wait for it to end, or give "
            "this run another folder with --data-dir",
            folder.string(), holder.empty() ? "" : fmt::format(" (process {})", holder)));
    }
    // For the message of a run refused meanwhile; without it that message only lacks the process id.
    const std::string pid = fmt::format("{}\n", ::getpid());
    // Without the truncation, "99\n" written over "12345\n" would leave "99\n45\n", which HolderOf
    // rejects.
    const bool noted = ::ftruncate(fd, 0) == 0 &&
                       ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    (void)noted;
}

DemoFolderLock::~DemoFolderLock() {
    if (fd >= 0) ::close(fd);
}

}  // namespace Tessel
