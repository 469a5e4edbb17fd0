#pragma once
// A transform stream: AES-ECB blocks applied to what is read from, or written to, another stream.
//
// Read mode (the transform deciphers or enciphers, whichever it was made for): reads the base
// stream block by block and hands back transformed bytes; the base stream's bytes must be whole
// 16-byte blocks (IOException at the end otherwise). Nothing is removed: zero padding stays.
// Write mode: transforms whole blocks as they fill and writes them to the base stream; the last,
// partial block is filled with zero bytes and written by FlushFinalBlock(), which Dispose() calls
// (with PaddingMode::None a partial last block is an error instead).
// Neither mode can seek; Length and Position raise NotSupportedException.
//
// Ownership: the stream owns its transform and disposes its base stream when it is disposed.
// Disposing a write stream writes the final block first; call FlushFinalBlock() or Dispose()
// yourself to see a failure (the destructor swallows it). Not thread-safe.
//
// Reads work in the caller's buffer: enciphered bytes are read straight into it and transformed in
// place, or, from a base that lends its bytes (a memory stream), transformed from there into the
// caller's buffer, so a large read costs one pass of the cipher and no extra copy.

#include <array>
#include <memory>
#include <vector>

#include "engine/crypto/Aes.h"
#include "engine/stream/Stream.h"

namespace Engine {

enum class CryptoStreamMode { Read, Write };

class CryptoStream final : public Stream {
public:
    CryptoStream(std::shared_ptr<Stream> baseStream, std::unique_ptr<AesTransform> transform,
                 CryptoStreamMode mode, PaddingMode padding = PaddingMode::Zeros);
    ~CryptoStream() override;

    [[nodiscard]] bool CanRead() const override { return !IsDisposed() && mode == CryptoStreamMode::Read; }
    [[nodiscard]] bool CanWrite() const override { return !IsDisposed() && mode == CryptoStreamMode::Write; }
    [[nodiscard]] bool CanSeek() const override { return false; }

    [[nodiscard]] int64_t Length() const override { ThrowNotSupported("Stream does not support seeking."); }
    [[nodiscard]] int64_t Position() const override { ThrowNotSupported("Stream does not support seeking."); }
    void SetPosition(int64_t) override { ThrowNotSupported("Stream does not support seeking."); }
    int64_t Seek(int64_t, SeekOrigin) override { ThrowNotSupported("Stream does not support seeking."); }
    void SetLength(int64_t) override { ThrowNotSupported("Stream does not support seeking."); }
    void Flush() override;

    // Write mode: writes the last block (zero-filled); later writes raise NotSupportedException.
    // Does nothing the second time, or in read mode.
    void FlushFinalBlock();
    [[nodiscard]] bool HasFlushedFinalBlock() const { return finalBlockWritten; }

protected:
    size_t ReadCore(uint8_t* data, size_t count) override;
    void WriteCore(const uint8_t* data, size_t count) override;
    void DisposeCore() override;

private:
    static constexpr size_t B = AesTransform::BlockSize;
    // Fills `carry` up to a whole block from the base stream; false at the end of the base stream.
    bool FillCarry();
    void WriteFinalBlock();
    [[noreturn]] static void ThrowPartialBlock();

    std::shared_ptr<Stream> baseStream;
    std::unique_ptr<AesTransform> transform;
    CryptoStreamMode mode;
    PaddingMode padding;

    // Read mode: base bytes not yet transformed (less than a block), and transformed bytes not yet
    // handed out (the rest of the block that a short read split).
    std::array<uint8_t, B> carry{};
    size_t carryLength = 0;
    std::array<uint8_t, B> ready{};
    size_t readyStart = 0;
    size_t readyEnd = 0;
    // Write mode: `carry` holds the plain bytes of the current partial block; `chunk` receives
    // transformed blocks on their way to the base stream.
    std::vector<uint8_t> chunk;
    bool finalBlockWritten = false;
};

}  // namespace Engine
