/*
 * Implements a stream on a POSIX file descriptor, with the position kept in the object rather than
 * in the kernel. The constructor turns mode and access into open flags and obtains the descriptor;
 * reads and writes then pass the object's position to each system call and advance it by what was
 * transferred. ThrowIo builds its exception from errno, so it has to be called before anything
 * else can change that value.
 */
#include "engine/stream/FileStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/stream/DiskQuota.h"

namespace Engine {

namespace {

int OpenFlags(FileMode mode, FileAccess access) {
    int flags = O_CLOEXEC;
    switch (access) {
        case FileAccess::Read:
            flags |= O_RDONLY;
            break;
        case FileAccess::Write:
            flags |= O_WRONLY;
            break;
        case FileAccess::ReadWrite:
            flags |= O_RDWR;
            break;
        default:
            throw std::invalid_argument("Invalid file access.");
    }
    switch (mode) {
        case FileMode::Open:
            break;
        case FileMode::Create:
            flags |= O_CREAT | O_TRUNC;
            break;
        case FileMode::CreateNew:
            flags |= O_CREAT | O_EXCL;
            break;
        case FileMode::OpenOrCreate:
            flags |= O_CREAT;
            break;
        default:
            throw std::invalid_argument("Invalid file mode.");
    }
    // Refused before the open, because O_TRUNC together with O_RDONLY is undefined in POSIX.
    if (mode != FileMode::Open && access == FileAccess::Read) {
        throw std::invalid_argument("Creating a file needs write access.");
    }
    return flags;
}

}  // namespace

FileStream::FileStream(const std::filesystem::path& filePath, FileMode mode, FileAccess fileAccess)
    : path(filePath), access(fileAccess) {
    int flags = OpenFlags(mode, access);
    do {
        fd = ::open(path.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) ThrowIo("open");
    struct stat info {};
    // Opening a directory for reading succeeds on POSIX systems, so it is caught here. The
    // descriptor is closed by hand because the destructor does not run when a constructor throws.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        fd = -1;
        throw IOException("Could not open file '" + path.string() + "': Is a directory");
    }
}

std::shared_ptr<FileStream> FileStream::OpenRead(const std::filesystem::path& path) {
    return std::make_shared<FileStream>(path, FileMode::Open, FileAccess::Read);
}

std::shared_ptr<FileStream> FileStream::Create(const std::filesystem::path& path) {
    return std::make_shared<FileStream>(path, FileMode::Create, FileAccess::ReadWrite);
}

void FileStream::ThrowIo(const char* operation) const {
    // Saved first, since building the message may allocate and change errno.
    int error = errno;
    throw IOException(std::string("Could not ") + operation + " file '" + path.string() +
                      "': " + std::strerror(error));
}

int64_t FileStream::Length() const {
    ThrowIfDisposed();
    struct stat info {};
    if (::fstat(fd, &info) != 0) ThrowIo("stat");
    return static_cast<int64_t>(info.st_size);
}

int64_t FileStream::Position() const {
    ThrowIfDisposed();
    return position;
}

void FileStream::SetPosition(int64_t value) {
    ThrowIfDisposed();
    if (value < 0)
        throw IOException("An attempt was made to move the position before the beginning of the stream.");
    position = value;
}

int64_t FileStream::Seek(int64_t offset, SeekOrigin origin) {
    ThrowIfDisposed();
    // Only a seek from the end needs the length, so other seeks avoid an fstat call.
    position = SeekTarget(offset, origin, position, origin == SeekOrigin::End ? Length() : 0);
    return position;
}

void FileStream::SetLength(int64_t value) {
    ThrowIfDisposed();
    if (!CanWrite()) ThrowNotSupported("Stream does not support writing.");
    if (value < 0) throw std::out_of_range("Length must be non-negative.");
    if (::ftruncate(fd, static_cast<off_t>(value)) != 0) ThrowIo("resize");
    // Shrinking pulls the position back to the new end: at 80, a cut to 50 leaves it at 50. A
    // position at or before the new length stays.
    if (position > value) position = value;
}

size_t FileStream::ReadCore(uint8_t* data, size_t count) {
    for (;;) {
        ssize_t n = ::pread(fd, data, count, static_cast<off_t>(position));
        if (n >= 0) {
            position += n;
            return static_cast<size_t>(n);
        }
        if (errno != EINTR) ThrowIo("read");
    }
}

void FileStream::WriteCore(const uint8_t* data, size_t count) {
    // With 100 bytes left in the quota, a write of 150 is granted 100: those reach the file and
    // move the position, and then the call fails.
    size_t granted = DiskQuota::Grant(path, count);
    bool full = granted < count;
    count = granted;
    while (count > 0) {
        ssize_t n = ::pwrite(fd, data, count, static_cast<off_t>(position));
        if (n < 0) {
            if (errno == EINTR) continue;
            ThrowIo("write");
        }
        position += n;
        data += n;
        count -= static_cast<size_t>(n);
    }
    if (full) {
        // No system call failed here, so errno is set by hand for ThrowIo to report.
        errno = ENOSPC;
        ThrowIo("write");
    }
}

void FileStream::FlushToDisk() {
    ThrowIfDisposed();
    while (::fsync(fd) != 0) {
        if (errno != EINTR) ThrowIo("flush");
    }
}

void FileStream::DisposeCore() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace Engine
