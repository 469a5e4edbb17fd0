#pragma once
// The byte queue between a stream socket and its packet parser (receiving) or between the framing and
// the socket (sending): a queue of 8192-byte chunks. Bytes are written at `LastIndex` of the last
// chunk and read from `FirstIndex` of the first. A full last chunk is followed at once by a new one,
// so `LastIndex` is always inside the last chunk; a chunk read to its end goes to a cache of spare
// chunks, from which new chunks are taken before anything is allocated. A buffer that is filled and
// drained at a steady rate therefore stops allocating once it has its working set of chunks.
// Sockets read into `Last() + LastIndex` and write from `First() + FirstIndex` directly.
// Not thread-safe: it belongs to one channel.

#include <cstddef>
#include <cstdint>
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
    [[nodiscard]] int64_t Length() const;
    [[nodiscard]] size_t ChunkCount() const { return bufferQueue.Count(); }
    [[nodiscard]] size_t CachedChunkCount() const { return bufferCache.Count(); }

    // Appends a chunk, from the cache when it has one.
    void AddLast();
    // Moves the first chunk to the cache. The buffer always keeps at least one chunk.
    void RemoveFirst();
    [[nodiscard]] uint8_t* First() { return bufferQueue.Peek().get(); }
    [[nodiscard]] uint8_t* Last() { return bufferQueue[bufferQueue.Count() - 1].get(); }

    // Appends the bytes.
    void Write(std::span<const uint8_t> bytes);
    // Takes exactly `out.size()` bytes out of the buffer; raises "bufferList length < count, {0} {1}"
    // (length, count) when fewer are stored, and then takes nothing.
    void Read(std::span<uint8_t> out);
    // Takes exactly `count` bytes out of the buffer and writes them to the stream at its position.
    void Read(MemoryStream& stream, int64_t count);
    // Advances `LastIndex` by `count` bytes that a socket wrote at `Last() + LastIndex`; adds a chunk
    // when the last one is full. `count` must fit in the free space of the last chunk.
    void CommitWrite(size_t count);
    // Drops `count` bytes that a socket sent from `First() + FirstIndex`; `count` must lie within the
    // first chunk and the stored bytes.
    void CommitRead(size_t count);

private:
    void CheckCount(int64_t count) const;

    RingQueue<std::unique_ptr<uint8_t[]>> bufferQueue;
    RingQueue<std::unique_ptr<uint8_t[]>> bufferCache;
};

}  // namespace ET
