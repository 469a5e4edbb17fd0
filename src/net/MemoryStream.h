#pragma once
// A growable in-memory byte stream with a read/write position, as packets travel through the
// socket layer: a channel hands each received packet up as a stream positioned at its message, and
// callers pass the stream of a packet to send, whose bytes from the position to the end leave.
// `GetBuffer()` is the whole underlying array (its first `Length()` bytes are the stream); reads
// and writes are bounds-checked and never touch memory outside it. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ET {

class MemoryStream {
public:
    MemoryStream() = default;
    // An empty stream whose buffer already holds `capacity` bytes.
    explicit MemoryStream(size_t capacity) { buffer.reserve(capacity); }
    // A stream holding a copy of `bytes`, positioned at 0.
    explicit MemoryStream(std::span<const uint8_t> bytes) : buffer(bytes.begin(), bytes.end()) {}

    MemoryStream(MemoryStream&&) noexcept = default;
    MemoryStream& operator=(MemoryStream&&) noexcept = default;
    MemoryStream(const MemoryStream&) = default;
    MemoryStream& operator=(const MemoryStream&) = default;

    [[nodiscard]] size_t Length() const { return buffer.size(); }
    [[nodiscard]] size_t Capacity() const { return buffer.capacity(); }
    [[nodiscard]] size_t Position() const { return position; }
    // Moves the position; past the end is allowed (a later write fills the gap with zeros).
    void Position(size_t value) { position = value; }
    // Grows (with zeros) or cuts the stream; the position is kept but not beyond the new end.
    void SetLength(size_t length);

    // The underlying array: `Length()` bytes, writable in place.
    [[nodiscard]] uint8_t* GetBuffer() { return buffer.data(); }
    [[nodiscard]] const uint8_t* GetBuffer() const { return buffer.data(); }
    // The bytes from the position to the end (empty when the position is at or beyond the end).
    [[nodiscard]] std::span<const uint8_t> Remaining() const;
    // The whole stream.
    [[nodiscard]] std::span<const uint8_t> Bytes() const { return {buffer.data(), buffer.size()}; }

    // Writes at the position, growing the stream as needed, and advances the position.
    void Write(std::span<const uint8_t> bytes);
    void WriteByte(uint8_t value);
    // Reads up to `out.size()` bytes from the position; returns the count read.
    size_t Read(std::span<uint8_t> out);

    // Empties the stream (keeping its capacity) and sets the position to 0.
    void Clear() {
        buffer.clear();
        position = 0;
    }

private:
    std::vector<uint8_t> buffer;
    size_t position = 0;
};

}  // namespace ET
