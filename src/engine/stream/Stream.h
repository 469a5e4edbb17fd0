#pragma once
// A byte stream: the engine's one interface for reading and writing bytes in sequence, with an
// optional position that can be moved. Files (FileStream), memory (MemoryStream) and the bundle
// ciphers, which wrap another stream, all implement it; the bundle reader opens archives from any
// stream that can seek.
//
// Contract, for every implementation:
// - Read(buffer, offset, count) reads up to `count` bytes into buffer[offset, offset + count) and
//   returns how many it read; 0 means the end of the stream (or `count` 0). It may return fewer
//   bytes than asked before the end; ReadExactly() loops.
// - Write(buffer, offset, count) writes the `count` bytes at `offset`. A stream may transform those
//   bytes in place before it writes them (the seekable cipher enciphers the caller's buffer and
//   leaves it so); Write(std::span<const uint8_t>) never changes the caller's bytes.
// - Position, Length, SetLength and Seek need CanSeek(); Read needs CanRead(); Write needs CanWrite().
//   A call the stream does not support raises NotSupportedException. Ranges outside the buffer raise
//   std::out_of_range. Any call after Dispose() (except Dispose itself and the Can* queries, which
//   then answer false) raises ObjectDisposedException. I/O failures raise IOException.
// - Dispose() releases what the stream holds (its file, a wrapped stream it owns). It runs once; later
//   calls do nothing. Destroying a stream disposes it (every final implementation calls Dispose()
//   from its destructor, since the base destructor can no longer reach DisposeCore).
//
// Ownership: streams are handed around as std::shared_ptr<Stream>; a wrapping stream shares its base
// stream, and disposing the wrapper disposes the base when the wrapper says it owns it.
// Not thread-safe: one user at a time per stream.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace Engine {

// A read, write or open that the operating system (or the stream's data) refused.
class IOException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The stream cannot do what was asked (for example seek a stream that cannot seek).
class NotSupportedException : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// The stream has been disposed.
class ObjectDisposedException : public std::logic_error {
public:
    ObjectDisposedException() : std::logic_error("Cannot access a closed Stream.") {}
};

enum class SeekOrigin { Begin = 0, Current = 1, End = 2 };

class Stream {
public:
    Stream() = default;
    virtual ~Stream() = default;
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    [[nodiscard]] virtual bool CanRead() const = 0;
    [[nodiscard]] virtual bool CanWrite() const = 0;
    [[nodiscard]] virtual bool CanSeek() const = 0;

    [[nodiscard]] virtual int64_t Length() const = 0;
    [[nodiscard]] virtual int64_t Position() const = 0;
    // Positions past the end are allowed: reading there returns 0, writing there extends the stream
    // (the gap reads as zero bytes). A negative position raises IOException.
    virtual void SetPosition(int64_t value) = 0;
    // Moves the position relative to `origin` and returns the new position.
    virtual int64_t Seek(int64_t offset, SeekOrigin origin) = 0;
    virtual void SetLength(int64_t value) = 0;
    // Hands buffered bytes to the layer below (for a file: the operating system). Streams without a
    // buffer do nothing.
    virtual void Flush() = 0;

    // Reads up to `count` bytes into buffer[offset, offset + count); returns the number read.
    size_t Read(std::span<uint8_t> buffer, size_t offset, size_t count);
    // Reads up to buffer.size() bytes.
    size_t Read(std::span<uint8_t> buffer) { return Read(buffer, 0, buffer.size()); }
    // Reads exactly buffer.size() bytes; raises IOException if the stream ends first.
    void ReadExactly(std::span<uint8_t> buffer);

    // Writes buffer[offset, offset + count); the stream may leave those bytes transformed.
    void Write(std::span<uint8_t> buffer, size_t offset, size_t count);
    // Writes `data`, which stays as it is.
    void Write(std::span<const uint8_t> data);

    // Copies from the current position to the end of this stream into `destination`, `bufferSize`
    // bytes at a time (one buffer for the whole copy); returns the number of bytes copied.
    int64_t CopyTo(Stream& destination, size_t bufferSize = 81920);

    // Streams over memory may lend their bytes instead of copying them: sets `view` to up to
    // `maxCount` bytes at the position (empty at the end), moves the position past them and returns
    // true. The view is valid until the next call on the stream. Streams that cannot lend return
    // false and change nothing; callers then Read.
    virtual bool TryReadSpan(size_t maxCount, std::span<const uint8_t>& view);

    void Dispose();
    [[nodiscard]] bool IsDisposed() const { return disposed; }

protected:
    // The checks are done: `data` holds `count` bytes (count > 0), the stream is open and can read.
    virtual size_t ReadCore(uint8_t* data, size_t count) = 0;
    // The checks are done; `data` must not be changed.
    virtual void WriteCore(const uint8_t* data, size_t count) = 0;
    // The in-place form: by default the same as WriteCore. Streams that transform what they write
    // override it to work in the caller's buffer, and override WriteCore to work on a copy.
    virtual void WriteInPlace(uint8_t* data, size_t count) { WriteCore(data, count); }
    // Releases what the stream holds; called once, from Dispose().
    virtual void DisposeCore() {}

    // For implementations: raise the contract's exceptions.
    void ThrowIfDisposed() const;
    [[noreturn]] static void ThrowNotSupported(const char* what);
    // The position `offset` from `origin` for a stream at `position` of length `length`, checked.
    static int64_t SeekTarget(int64_t offset, SeekOrigin origin, int64_t position, int64_t length);

private:
    bool disposed = false;
};

}  // namespace Engine
