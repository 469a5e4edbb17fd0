/*
 * Holds the checks and loops that concrete streams share. Read and Write validate the range, the
 * disposed state and the access, drop empty requests, and only then call the virtual hooks, so
 * those see a non-zero count. ReadExactly and CopyTo are built on these public calls and work with
 * any stream.
 */
#include "engine/stream/Stream.h"

#include <limits>
#include <vector>

namespace Engine {

namespace {

void CheckRange(size_t size, size_t offset, size_t count) {
    // Subtracting after the first test avoids the wrap-around that offset + count could hit. For
    // size 10 and offset 8, count 3 fails because only 2 remain; offset 10 with count 0 passes.
    if (offset > size || count > size - offset) {
        throw std::out_of_range("Offset and count were out of bounds for the array (offset " +
                                std::to_string(offset) + ", count " + std::to_string(count) + ", length " +
                                std::to_string(size) + ").");
    }
}

}  // namespace

size_t Stream::Read(std::span<uint8_t> buffer, size_t offset, size_t count) {
    CheckRange(buffer.size(), offset, count);
    ThrowIfDisposed();
    if (!CanRead()) ThrowNotSupported("Stream does not support reading.");
    // Returning here keeps a result of 0 from ReadCore free to mean the end of the stream.
    if (count == 0) return 0;
    return ReadCore(buffer.data() + offset, count);
}

// Repeats Read because one call may deliver less than asked. When the stream ends early, the bytes
// read so far stay in the buffer and the position has moved past them.
void Stream::ReadExactly(std::span<uint8_t> buffer) {
    size_t done = 0;
    while (done < buffer.size()) {
        size_t n = Read(buffer, done, buffer.size() - done);
        if (n == 0) {
            throw IOException("Unable to read beyond the end of the stream (" + std::to_string(done) +
                              " of " + std::to_string(buffer.size()) + " bytes read).");
        }
        done += n;
    }
}

void Stream::Write(std::span<uint8_t> buffer, size_t offset, size_t count) {
    CheckRange(buffer.size(), offset, count);
    ThrowIfDisposed();
    if (!CanWrite()) ThrowNotSupported("Stream does not support writing.");
    if (count == 0) return;
    WriteInPlace(buffer.data() + offset, count);
}

void Stream::Write(std::span<const uint8_t> data) {
    ThrowIfDisposed();
    if (!CanWrite()) ThrowNotSupported("Stream does not support writing.");
    if (data.empty()) return;
    WriteCore(data.data(), data.size());
}

// Copies from the current position, not from the start, and returns the number of bytes copied.
// The destination is first touched when there is something to write, so an empty source raises no
// error for an unwritable destination.
int64_t Stream::CopyTo(Stream& destination, size_t bufferSize) {
    if (bufferSize == 0) throw std::out_of_range("Positive number required (bufferSize).");
    std::vector<uint8_t> buffer(bufferSize);
    int64_t total = 0;
    for (;;) {
        size_t n = Read(buffer, 0, buffer.size());
        if (n == 0) return total;
        destination.Write(std::span<const uint8_t>(buffer.data(), n));
        total += static_cast<int64_t>(n);
    }
}

// The default lends nothing and leaves the span untouched; the caller then has to use Read.
bool Stream::TryReadSpan(size_t, std::span<const uint8_t>&) {
    return false;
}

void Stream::Dispose() {
    if (disposed) return;
    // Set before the hook runs, so DisposeCore runs at most once, even if it calls Dispose again
    // or throws. Derived destructors call Dispose themselves, because their override is out of
    // reach once the base destructor runs.
    disposed = true;
    DisposeCore();
}

void Stream::ThrowIfDisposed() const {
    if (disposed) throw ObjectDisposedException();
}

void Stream::ThrowNotSupported(const char* what) {
    throw NotSupportedException(what);
}

int64_t Stream::SeekTarget(int64_t offset, SeekOrigin origin, int64_t position, int64_t length) {
    int64_t base = 0;
    switch (origin) {
        case SeekOrigin::Begin:
            base = 0;
            break;
        case SeekOrigin::Current:
            base = position;
            break;
        case SeekOrigin::End:
            base = length;
            break;
        default:
            throw std::invalid_argument("Invalid seek origin.");
    }
    // Only a positive offset can overflow, since base is a position or length and not negative. A
    // negative one is caught below: base 10 with offset -12 gives -2 and throws.
    if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) {
        throw IOException("The seek position is out of range.");
    }
    if (base + offset < 0) {
        throw IOException("An attempt was made to move the position before the beginning of the stream.");
    }
    return base + offset;
}

}  // namespace Engine
