#pragma once
// The byte queue between a stream socket and its packet parser (receiving) or between the framing and
// the socket (sending): a queue of 8192-byte chunks. Bytes are written at `LastIndex` of the last
// chunk and read from `FirstIndex` of the first. A full last chunk is followed at once by a new one,
// so `LastIndex` is always inside the last chunk; a chunk read to its end goes to a cache of spare
// chunks, from which new chunks are taken before anything is allocated. A buffer that is filled and
// drained at a steady rate therefore stops allocating once it has its working set of chunks.
// Sockets read into `Last() + LastIndex` (and on into the spare chunks, which become the next last
// chunks in cache order) and write from `First() + FirstIndex` on through the following chunks.
// Not thread-safe: it belongs to one channel.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "runtime/core/RingQueue.h"

namespace ET {

class MemoryStream;

class CircularBuffer {
public:
    static constexpr int ChunkSize = 8192;

    CircularBuffer();
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    // Read position in the first chunk.
    int FirstIndex = 0;
    // Write position in the last chunk.
    int LastIndex = 0;

    // The bytes stored: (chunks - 1) * ChunkSize + LastIndex - FirstIndex. A negative result (which
    // a caller that moved the indices wrongly would cause) is logged and reported as 0.
    [[nodiscard]] int64_t Length() const {
        int64_t c = (static_cast<int64_t>(bufferQueue.Count()) - 1) * ChunkSize + LastIndex - FirstIndex;
        return c >= 0 ? c : NegativeLength();
    }
    [[nodiscard]] size_t ChunkCount() const { return bufferQueue.Count(); }
    [[nodiscard]] size_t CachedChunkCount() const { return bufferCache.Count(); }

    // Appends a chunk, from the cache when it has one.
    void AddLast();
    // Moves the first chunk to the cache. The buffer always keeps at least one chunk.
    void RemoveFirst();
    [[nodiscard]] uint8_t* First() { return bufferQueue.Peek().get(); }
    [[nodiscard]] uint8_t* Last() { return lastBuffer; }
    // The chunk at position i from the first (0 is `First()`).
    [[nodiscard]] uint8_t* Chunk(size_t i) {
        if (i >= bufferQueue.Count()) ThrowNoChunk();
        return bufferQueue[i].get();
    }
    // Makes sure the cache holds at least `count` spare chunks and returns the one at position i,
    // the chunk that the i-th next `AddLast` will append.
    void Reserve(size_t count);
    [[nodiscard]] uint8_t* Spare(size_t i) {
        if (i >= bufferCache.Count()) ThrowNoChunk();
        return bufferCache[i].get();
    }

    // Appends the bytes.
    void Write(std::span<const uint8_t> bytes) {
        if (bytes.empty()) return;
        if (bytes.size() < static_cast<size_t>(ChunkSize - LastIndex)) {  // the common case: room left
            std::memcpy(Last() + LastIndex, bytes.data(), bytes.size());
            LastIndex += static_cast<int>(bytes.size());
            return;
        }
        WriteAcrossChunks(bytes);
    }
    // Takes exactly `out.size()` bytes out of the buffer; raises "bufferList length < count, {0} {1}"
    // (length, count) when fewer are stored, and then takes nothing.
    void Read(std::span<uint8_t> out) {
        if (out.empty()) return;
        if (out.size() < static_cast<size_t>(ChunkSize - FirstIndex) &&
            static_cast<int64_t>(out.size()) <= Length()) {  // the common case: inside the first chunk
            std::memcpy(out.data(), First() + FirstIndex, out.size());
            FirstIndex += static_cast<int>(out.size());
            return;
        }
        ReadAcrossChunks(out);
    }
    // Takes exactly `scratch.size()` bytes out of the buffer and returns where they can be read until
    // the buffer is next written to: in place when they lie inside the first chunk, else copied into
    // `scratch`. Raises as `Read` does.
    const uint8_t* Take(std::span<uint8_t> scratch) {
        if (!scratch.empty() && scratch.size() < static_cast<size_t>(ChunkSize - FirstIndex) &&
            static_cast<int64_t>(scratch.size()) <= Length()) {
            const uint8_t* inPlace = First() + FirstIndex;
            FirstIndex += static_cast<int>(scratch.size());
            return inPlace;
        }
        Read(scratch);
        return scratch.data();
    }
    // Takes exactly `count` bytes out of the buffer and writes them to the stream at its position.
    void Read(MemoryStream& stream, int64_t count);
    // Advances `LastIndex` by `count` bytes that a socket wrote at `Last() + LastIndex` and on into
    // the spare chunks; adds a chunk whenever the last one is full. `count` must fit in the free
    // space of the last chunk and the spare chunks.
    void CommitWrite(size_t count);
    // Drops `count` bytes that a socket sent from `First() + FirstIndex` on; `count` must not exceed
    // the stored bytes.
    void CommitRead(size_t count);

private:
    void CheckCount(int64_t count) const;
    [[noreturn]] static void ThrowNoChunk();
    void WriteAcrossChunks(std::span<const uint8_t> bytes);
    void ReadAcrossChunks(std::span<uint8_t> out);
    int64_t NegativeLength() const;

    RingQueue<std::unique_ptr<uint8_t[]>> bufferQueue;
    RingQueue<std::unique_ptr<uint8_t[]>> bufferCache;
    // The last chunk of `bufferQueue`, where bytes are written.
    uint8_t* lastBuffer = nullptr;
};

}  // namespace ET
