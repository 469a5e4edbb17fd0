/*
 * Carries the queue's work at chunk boundaries, while the inline paths in the header handle copies
 * that end inside one chunk. The two copy loops move what the current chunk allows and then call
 * CommitWrite or CommitRead, as a socket does after moving bytes itself, so the step to another
 * chunk is made in those two functions alone. Drained chunks go to the cache and come back through
 * AddLast.
 */
#include "net/CircularBuffer.h"

#include <fmt/format.h>
#include <algorithm>
#include <cstring>

#include "net/MemoryStream.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"

namespace ET {

// Length counts the chunks minus one and First reads the front chunk, so both need a chunk from
// the start.
CircularBuffer::CircularBuffer() {
    AddLast();
}

int64_t CircularBuffer::NegativeLength() const {
    Log::Error("CircularBuffer count < 0: {0}, {1}, {2}", bufferQueue.Count(), LastIndex, FirstIndex);
    return 0;
}

void CircularBuffer::ThrowNoChunk() {
    throw ArgumentOutOfRangeException("CircularBuffer has no chunk at that position");
}

void CircularBuffer::Reserve(size_t count) {
    while (bufferCache.Count() < count)
        bufferCache.Enqueue(std::make_unique_for_overwrite<uint8_t[]>(ChunkSize));
}

void CircularBuffer::AddLast() {
    auto chunk =
        bufferCache.Empty() ? std::make_unique_for_overwrite<uint8_t[]>(ChunkSize) : bufferCache.Dequeue();
    // Taken before the move; it stays valid because moving the unique_ptr does not move the array.
    // LastIndex is left alone, so the caller resets it, as CommitWrite does.
    lastBuffer = chunk.get();
    bufferQueue.Enqueue(std::move(chunk));
}

void CircularBuffer::RemoveFirst() {
    if (bufferQueue.Count() <= 1) throw InvalidOperationException("CircularBuffer keeps its last chunk");
    bufferCache.Enqueue(bufferQueue.Dequeue());
}

void CircularBuffer::WriteAcrossChunks(std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        size_t n = std::min(bytes.size() - done, static_cast<size_t>(ChunkSize - LastIndex));
        // With LastIndex at 8000, 500 bytes go as 192 here and 308 at the start of the next chunk.
        std::memcpy(Last() + LastIndex, bytes.data() + done, n);
        done += n;
        CommitWrite(n);
    }
}

void CircularBuffer::CheckCount(int64_t count) const {
    int64_t length = Length();
    if (count < 0 || length < count) {
        throw Exception(fmt::format("bufferList length < count, {0} {1}", length, count));
    }
}

void CircularBuffer::ReadAcrossChunks(std::span<uint8_t> out) {
    CheckCount(static_cast<int64_t>(out.size()));
    size_t done = 0;
    while (done < out.size()) {
        size_t n = std::min(out.size() - done, static_cast<size_t>(ChunkSize - FirstIndex));
        std::memcpy(out.data() + done, First() + FirstIndex, n);
        done += n;
        CommitRead(n);
    }
}

void CircularBuffer::Read(MemoryStream& stream, int64_t count) {
    // Fails before the stream is resized, and rejects a negative count before the casts to size_t.
    CheckCount(count);
    // Make room once, then copy chunk by chunk straight into the stream's buffer.
    size_t start = stream.Position();
    if (stream.Length() < start + count) {
        if (start == 0 && stream.Length() == 0) {
            stream = MemoryStream::ForOverwrite(static_cast<size_t>(count));  // filled right below
        } else {
            stream.SetLength(start + count);
        }
    }
    Read(std::span<uint8_t>(stream.GetBuffer() + start, static_cast<size_t>(count)));
    stream.Position(start + count);
}

void CircularBuffer::CommitWrite(size_t count) {
    // With LastIndex at 8000 and one spare chunk the limit is 192 + 8192 = 8384 bytes.
    if (count > static_cast<size_t>(ChunkSize - LastIndex) + bufferCache.Count() * ChunkSize) {
        throw ArgumentOutOfRangeException("CircularBuffer write beyond the last and the spare chunks");
    }
    while (true) {
        size_t n = std::min(count, static_cast<size_t>(ChunkSize - LastIndex));
        LastIndex += static_cast<int>(n);
        count -= n;
        // Tested before the return, so a write that exactly fills a chunk still leaves LastIndex
        // at 0 in a fresh one.
        if (LastIndex == ChunkSize) {
            AddLast();
            LastIndex = 0;
        }
        if (count == 0) return;
    }
}

void CircularBuffer::CommitRead(size_t count) {
    if (static_cast<int64_t>(count) > Length()) {
        throw ArgumentOutOfRangeException("CircularBuffer read beyond the stored bytes");
    }
    while (count > 0) {
        size_t n = std::min(count, static_cast<size_t>(ChunkSize - FirstIndex));
        FirstIndex += static_cast<int>(n);
        count -= n;
        if (FirstIndex == ChunkSize) {
            // A second chunk exists here, because CommitWrite appends one as soon as the last is
            // full.
            RemoveFirst();
            FirstIndex = 0;
        }
    }
}

}  // namespace ET
