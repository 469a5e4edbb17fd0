/*
 * Serves stream calls from one of two stores: a vector the stream owns, or a shared constant
 * vector. Reading goes through View(), which picks the shared one when it is set, while writing
 * and resizing touch only the owned buffer. That holds together because a stream over shared bytes
 * is never writable, and the write paths check this before they change anything.
 */
#include "engine/stream/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Engine {

MemoryStream::MemoryStream(std::vector<uint8_t> bytes, bool isWritable)
    : buffer(std::move(bytes)), writable(isWritable) {}

MemoryStream::MemoryStream(std::shared_ptr<const std::vector<uint8_t>> sharedBytes)
    : shared(std::move(sharedBytes)), writable(false) {
    // A null pointer would make View() fall back to the owned buffer and pass for an empty stream.
    if (!shared) throw std::invalid_argument("MemoryStream needs bytes");
}

int64_t MemoryStream::Length() const {
    ThrowIfDisposed();
    return static_cast<int64_t>(View().size());
}

int64_t MemoryStream::Position() const {
    ThrowIfDisposed();
    return position;
}

void MemoryStream::SetPosition(int64_t value) {
    ThrowIfDisposed();
    if (value < 0)
        throw IOException("An attempt was made to move the position before the beginning of the stream.");
    position = value;
}

int64_t MemoryStream::Seek(int64_t offset, SeekOrigin origin) {
    ThrowIfDisposed();
    position = SeekTarget(offset, origin, position, static_cast<int64_t>(View().size()));
    return position;
}

void MemoryStream::SetLength(int64_t value) {
    ThrowIfDisposed();
    if (!writable) ThrowNotSupported("Stream does not support writing.");
    if (value < 0) throw std::out_of_range("Length must be non-negative.");
    // Growing fills the new bytes with zeros; shrinking discards the tail, and a position beyond
    // it moves to the new end.
    buffer.resize(static_cast<size_t>(value));
    if (position > value) position = value;
}

std::vector<uint8_t> MemoryStream::ToArray() const {
    ThrowIfDisposed();
    auto view = View();
    return {view.begin(), view.end()};
}

std::span<const uint8_t> MemoryStream::Bytes() const {
    ThrowIfDisposed();
    return View();
}

std::vector<uint8_t> MemoryStream::TakeBuffer() {
    ThrowIfDisposed();
    position = 0;
    if (shared) {
        // Other holders may still read the shared vector, and it is const, so it is copied rather
        // than moved out.
        auto bytes = *shared;
        shared = std::make_shared<const std::vector<uint8_t>>();
        return bytes;
    }
    return std::exchange(buffer, {});
}

// True means that lending works here, not that bytes remain: at the end the view is empty. The
// view points into the stream's own storage, so a later write, resize or Dispose can invalidate
// it.
bool MemoryStream::TryReadSpan(size_t maxCount, std::span<const uint8_t>& view) {
    ThrowIfDisposed();
    auto bytes = View();
    auto size = static_cast<int64_t>(bytes.size());
    // The position may lie past the end, where the subtraction would go negative and become a huge
    // size_t. With 10 bytes, position 8 and maxCount 5, n is 2.
    size_t n = position >= size ? 0 : std::min(maxCount, static_cast<size_t>(size - position));
    view = n ? bytes.subspan(static_cast<size_t>(position), n) : std::span<const uint8_t>();
    position += static_cast<int64_t>(n);
    return true;
}

size_t MemoryStream::ReadCore(uint8_t* data, size_t count) {
    auto bytes = View();
    auto size = static_cast<int64_t>(bytes.size());
    if (position >= size) return 0;
    size_t n = std::min(count, static_cast<size_t>(size - position));
    std::memcpy(data, bytes.data() + position, n);
    position += static_cast<int64_t>(n);
    return n;
}

void MemoryStream::WriteCore(const uint8_t* data, size_t count) {
    // Compared by subtraction so that position plus count cannot overflow before it is checked.
    if (static_cast<uint64_t>(position) > buffer.max_size() - count)
        throw IOException("Stream was too long.");
    auto end = static_cast<size_t>(position) + count;
    // Grows only when the write passes the end, and zeros any gap: with 4 bytes and position 6,
    // writing 2 gives length 8 with bytes 4 and 5 zero. It must precede the memcpy, as it may move
    // the storage.
    if (end > buffer.size()) buffer.resize(end);
    std::memcpy(buffer.data() + position, data, count);
    position = static_cast<int64_t>(end);
}

void MemoryStream::DisposeCore() {
    buffer = {};
    shared.reset();
}

}  // namespace Engine
