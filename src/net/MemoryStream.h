#pragma once
// A growable in-memory byte stream with a read/write position, as packets travel through the
// socket layer: a channel hands each received packet up as a stream positioned at its message, and
// callers pass the stream of a packet to send, whose bytes from the position to the end leave.
// `GetBuffer()` is the whole underlying array (its first `Length()` bytes are the stream); reads
// and writes are bounds-checked and never touch memory outside it. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace ET {

class MemoryStream {
public:
    MemoryStream() = default;
    // An empty stream whose buffer already holds `capacity` bytes.
    explicit MemoryStream(size_t capacity) { Reserve(capacity); }
    // A stream holding a copy of `bytes`, positioned at 0.
    explicit MemoryStream(std::span<const uint8_t> bytes);
    // A stream of `length` bytes whose content is left for the caller to fill, positioned at 0.
    static MemoryStream ForOverwrite(size_t length);

    MemoryStream(MemoryStream&& other) noexcept { swap(other); }
    MemoryStream& operator=(MemoryStream&& other) noexcept {
        MemoryStream(std::move(other)).swap(*this);
        return *this;
    }
    MemoryStream(const MemoryStream& other) : MemoryStream(other.Bytes()) { position = other.position; }
    MemoryStream& operator=(const MemoryStream& other) {
        if (this != &other) MemoryStream(other).swap(*this);
        return *this;
    }

    [[nodiscard]] size_t Length() const { return length; }
    [[nodiscard]] size_t Capacity() const { return capacity; }
    [[nodiscard]] size_t Position() const { return position; }
    // Moves the position; past the end is allowed (a later write fills the gap with zeros).
    void Position(size_t value) { position = value; }
    // Grows (with zeros) or cuts the stream; the position is kept but not beyond the new end.
    void SetLength(size_t length);
    // Sets the length to `length` with content left for the caller to overwrite, and the position
    // to 0; reuses the buffer when it is large enough.
    void Resize(size_t value) {
        if (value > capacity) Reallocate(value);
        length = value;
        position = 0;
    }

    // The underlying array: `Length()` bytes, writable in place.
    [[nodiscard]] uint8_t* GetBuffer() { return buffer.get(); }
    [[nodiscard]] const uint8_t* GetBuffer() const { return buffer.get(); }
    // The bytes from the position to the end (empty when the position is at or beyond the end).
    [[nodiscard]] std::span<const uint8_t> Remaining() const {
        if (position >= length) return {};
        return {buffer.get() + position, length - position};
    }
    // The whole stream.
    [[nodiscard]] std::span<const uint8_t> Bytes() const { return {buffer.get(), length}; }

    // Writes at the position, growing the stream as needed, and advances the position.
    void Write(std::span<const uint8_t> bytes);
    void WriteByte(uint8_t value);
    // Reads up to `out.size()` bytes from the position; returns the count read.
    size_t Read(std::span<uint8_t> out);

    // Empties the stream (keeping its capacity) and sets the position to 0.
    void Clear() {
        length = 0;
        position = 0;
    }

    void swap(MemoryStream& other) noexcept {
        std::swap(buffer, other.buffer);
        std::swap(length, other.length);
        std::swap(capacity, other.capacity);
        std::swap(position, other.position);
    }

private:
    // Makes the buffer hold at least `size` bytes, keeping the stream's bytes.
    void Reserve(size_t size);
    // A new buffer of exactly `size` bytes, dropping the stream's bytes.
    void Reallocate(size_t size);

    std::unique_ptr<uint8_t[]> buffer;
    size_t length = 0;
    size_t capacity = 0;
    size_t position = 0;
};

}  // namespace ET
