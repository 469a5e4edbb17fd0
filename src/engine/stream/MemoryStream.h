#pragma once
// A stream over bytes in memory. Three kinds:
// - expandable (the default constructor, or bytes handed over with `writable` true): writes past the
//   end grow the buffer, SetLength resizes it;
// - read-only (bytes handed over with `writable` false): Write and SetLength raise
//   NotSupportedException;
// - read-only over shared bytes, which are not copied (for example a download's bytes, read by
//   several streams in turn).
// Always seekable. The stream owns its buffer; ToArray() copies it, TakeBuffer() hands it over.
// Not thread-safe.

#include <memory>
#include <vector>

#include "engine/stream/Stream.h"

namespace Engine {

class MemoryStream final : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> bytes, bool writable = true);
    explicit MemoryStream(std::shared_ptr<const std::vector<uint8_t>> sharedBytes);
    ~MemoryStream() override { Dispose(); }

    [[nodiscard]] bool CanRead() const override { return !IsDisposed(); }
    [[nodiscard]] bool CanWrite() const override { return !IsDisposed() && writable; }
    [[nodiscard]] bool CanSeek() const override { return !IsDisposed(); }

    [[nodiscard]] int64_t Length() const override;
    [[nodiscard]] int64_t Position() const override;
    void SetPosition(int64_t value) override;
    int64_t Seek(int64_t offset, SeekOrigin origin) override;
    void SetLength(int64_t value) override;
    void Flush() override { ThrowIfDisposed(); }

    // Lends the bytes at the position (see Stream::TryReadSpan).
    bool TryReadSpan(size_t maxCount, std::span<const uint8_t>& view) override;

    // The bytes of the stream (all of them, whatever the position).
    [[nodiscard]] std::vector<uint8_t> ToArray() const;
    [[nodiscard]] std::span<const uint8_t> Bytes() const;
    // Moves the buffer out; the stream is then empty, at position 0.
    std::vector<uint8_t> TakeBuffer();

protected:
    size_t ReadCore(uint8_t* data, size_t count) override;
    void WriteCore(const uint8_t* data, size_t count) override;
    void DisposeCore() override;

private:
    [[nodiscard]] std::span<const uint8_t> View() const {
        return shared ? std::span(*shared) : std::span(buffer);
    }

    std::vector<uint8_t> buffer;
    std::shared_ptr<const std::vector<uint8_t>> shared;
    int64_t position = 0;
    bool writable = true;
};

}  // namespace Engine
