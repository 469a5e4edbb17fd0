/*
 * Keeps one byte array with a length and a position that reads and writes share. Growth goes
 * through Reserve, which keeps the stream's bytes, or Reallocate, which drops them. The position
 * may lie beyond the length: a read there returns 0 and a write first fills the gap.
 */
#include "net/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace ET {

MemoryStream::MemoryStream(std::span<const uint8_t> bytes) {
    Reserve(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
    length = bytes.size();
}

MemoryStream MemoryStream::ForOverwrite(size_t length) {
    MemoryStream stream(length);
    stream.length = length;
    return stream;
}

void MemoryStream::Reserve(size_t size) {
    if (size <= capacity) return;
    // Growing by at least half spares repeated small writes a copy each time: a full buffer of 100
    // bytes asked for 101 becomes 150.
    size_t grown = std::max(size, capacity + capacity / 2);
    auto bigger = std::make_unique_for_overwrite<uint8_t[]>(grown);
    if (length) std::memcpy(bigger.get(), buffer.get(), length);
    buffer = std::move(bigger);
    capacity = grown;
}

void MemoryStream::SetLength(size_t value) {
    if (value > length) {
        Reserve(value);
        // Fresh buffers are uninitialised and a reused one may hold bytes from before a cut, so
        // the new tail is cleared here.
        std::memset(buffer.get() + length, 0, value - length);
    }
    length = value;
    position = std::min(position, length);
}

void MemoryStream::Reallocate(size_t size) {
    buffer = std::make_unique_for_overwrite<uint8_t[]>(size);
    capacity = size;
}

void MemoryStream::Write(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    size_t end = position + bytes.size();
    if (end > length) {
        Reserve(end);
        // A position beyond the end leaves a gap that reads as zeros.
        if (position > length) std::memset(buffer.get() + length, 0, position - length);
        length = end;
    }
    std::memcpy(buffer.get() + position, bytes.data(), bytes.size());
    position = end;
}

void MemoryStream::WriteByte(uint8_t value) {
    Write(std::span<const uint8_t>(&value, 1));
}

size_t MemoryStream::Read(std::span<uint8_t> out) {
    if (position >= length) return 0;
    size_t count = std::min(out.size(), length - position);
    std::memcpy(out.data(), buffer.get() + position, count);
    position += count;
    return count;
}

}  // namespace ET
