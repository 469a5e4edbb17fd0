#pragma once
// A stream over a file on disk, read and written at its own position with pread/pwrite, unbuffered:
// every Read and Write is one system call (loops for short transfers), so Flush has nothing to hand
// down. Always seekable. The file descriptor is owned and closed by Dispose().
//
// Opening fails with IOException naming the path and the system's reason. Writes below a folder
// with a DiskQuota fail as on a full disk once the quota is used up.
// Not thread-safe.

#include <filesystem>
#include <memory>

#include "engine/stream/Stream.h"

namespace Engine {

enum class FileMode {
    Open,          // the file must exist
    Create,        // create it, or truncate it to 0 bytes if it exists
    CreateNew,     // create it; fail if it exists
    OpenOrCreate,  // open it, creating it if missing
};

enum class FileAccess { Read = 1, Write = 2, ReadWrite = 3 };

class FileStream final : public Stream {
public:
    FileStream(const std::filesystem::path& path, FileMode mode, FileAccess access);
    ~FileStream() override { Dispose(); }

    // Shorthands: an existing file for reading; a new or truncated file for writing.
    static std::shared_ptr<FileStream> OpenRead(const std::filesystem::path& path);
    static std::shared_ptr<FileStream> Create(const std::filesystem::path& path);

    [[nodiscard]] bool CanRead() const override {
        return !IsDisposed() && (int(access) & int(FileAccess::Read));
    }
    [[nodiscard]] bool CanWrite() const override {
        return !IsDisposed() && (int(access) & int(FileAccess::Write));
    }
    [[nodiscard]] bool CanSeek() const override { return !IsDisposed(); }

    [[nodiscard]] int64_t Length() const override;
    [[nodiscard]] int64_t Position() const override;
    void SetPosition(int64_t value) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    void SetLength(int64_t value) override;
    void Flush() override { ThrowIfDisposed(); }
    // Waits until what was written is on the disk itself (fsync), so that a crash cannot lose it.
    void FlushToDisk();

    [[nodiscard]] const std::filesystem::path& Path() const { return path; }

protected:
    size_t ReadCore(uint8_t* data, size_t count) override;
    void WriteCore(const uint8_t* data, size_t count) override;
    void DisposeCore() override;

private:
    [[noreturn]] void ThrowIo(const char* operation) const;

    std::filesystem::path path;
    FileAccess access;
    int fd = -1;
    int64_t position = 0;
};

}  // namespace Engine
