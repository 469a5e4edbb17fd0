#include "engine/crypto/CryptoStream.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace Engine {

namespace {
constexpr size_t kChunk = 64 * 1024;
}

CryptoStream::CryptoStream(std::shared_ptr<Stream> base, std::unique_ptr<AesTransform> aesTransform,
                           CryptoStreamMode streamMode, PaddingMode paddingMode)
    : baseStream(std::move(base)),
      transform(std::move(aesTransform)),
      mode(streamMode),
      padding(paddingMode) {
    if (!baseStream || !transform) throw std::invalid_argument("CryptoStream needs a stream and a transform");
    if (padding == PaddingMode::PKCS7)
        throw std::invalid_argument("CryptoStream pads with zeros or not at all");
    if (mode == CryptoStreamMode::Read && !baseStream->CanRead()) {
        throw std::invalid_argument("Stream was not readable.");
    }
    if (mode == CryptoStreamMode::Write && !baseStream->CanWrite()) {
        throw std::invalid_argument("Stream was not writable.");
    }
}

CryptoStream::~CryptoStream() {
    try {
        Dispose();
    } catch (...) {
        // A failure writing the final block from a destructor has nobody to go to; callers that care
        // call FlushFinalBlock() or Dispose() first.
    }
}

void CryptoStream::ThrowPartialBlock() {
    throw IOException("The enciphered stream does not end on a whole 16-byte block");
}

bool CryptoStream::FillCarry() {
    while (carryLength < B) {
        size_t n = baseStream->Read(carry, carryLength, B - carryLength);
        if (n == 0) {
            if (carryLength != 0) ThrowPartialBlock();
            return false;
        }
        carryLength += n;
    }
    return true;
}

size_t CryptoStream::ReadCore(uint8_t* data, size_t count) {
    size_t out = 0;
    // What a short read left of the last block.
    if (readyStart < readyEnd) {
        out = std::min(count, readyEnd - readyStart);
        std::memcpy(data, ready.data() + readyStart, out);
        readyStart += out;
    }
    if (count - out >= B) {
        // Whole blocks straight into the caller's buffer: the carried bytes, then the base stream's,
        // transformed in place.
        uint8_t* at = data + out;
        size_t room = (count - out) / B * B;
        // A base over memory lends its bytes: transform them straight into the caller's buffer.
        std::span<const uint8_t> view;
        if (carryLength == 0 && baseStream->TryReadSpan(room, view)) {
            size_t whole = view.size() / B * B;
            carryLength = view.size() - whole;  // less than a block, only at the end of the base
            if (carryLength > 0) std::memcpy(carry.data(), view.data() + whole, carryLength);
            if (whole > 0) {
                transform->TransformBlocks(view.data(), at, whole);
                return out + whole;
            }
        }
        std::memcpy(at, carry.data(), carryLength);
        size_t have = carryLength;
        carryLength = 0;
        size_t n = 0;
        do {
            n = baseStream->Read(std::span<uint8_t>(at, room), have, room - have);
            have += n;
        } while (n > 0 && have < B);
        size_t whole = have / B * B;
        carryLength = have - whole;
        std::memcpy(carry.data(), at + whole, carryLength);
        if (n == 0 && carryLength != 0) ThrowPartialBlock();
        transform->TransformBlocks(at, at, whole);
        return out + whole;
    }
    if (out > 0) return out;
    // Less than a block wanted: transform one block aside and hand out its start.
    if (!FillCarry()) return 0;
    transform->TransformBlocks(carry.data(), ready.data(), B);
    carryLength = 0;
    size_t n = std::min(count, B);
    std::memcpy(data, ready.data(), n);
    readyStart = n;
    readyEnd = B;
    return n;
}

void CryptoStream::WriteCore(const uint8_t* data, size_t count) {
    if (finalBlockWritten) ThrowNotSupported("The final block has already been written.");
    if (chunk.empty()) chunk.resize(kChunk);
    while (count > 0) {
        // carry holds the plain bytes of the current partial block.
        if (carryLength > 0 || count < B) {
            size_t n = std::min(count, B - carryLength);
            std::memcpy(carry.data() + carryLength, data, n);
            carryLength += n;
            data += n;
            count -= n;
            if (carryLength == B) {
                transform->TransformBlocks(carry.data(), chunk.data(), B);
                carryLength = 0;
                baseStream->Write(std::span<const uint8_t>(chunk.data(), B));
            }
            continue;
        }
        size_t whole = std::min(count / B * B, chunk.size());
        transform->TransformBlocks(data, chunk.data(), whole);
        baseStream->Write(std::span<const uint8_t>(chunk.data(), whole));
        data += whole;
        count -= whole;
    }
}

void CryptoStream::WriteFinalBlock() {
    finalBlockWritten = true;
    if (carryLength == 0) return;
    size_t length = carryLength;
    carryLength = 0;
    if (padding == PaddingMode::None) {
        throw CryptoException("The input is not whole 16-byte blocks and padding is off");
    }
    std::fill(carry.begin() + static_cast<std::ptrdiff_t>(length), carry.end(), 0);
    std::array<uint8_t, B> block{};
    transform->TransformBlocks(carry.data(), block.data(), B);
    baseStream->Write(std::span<const uint8_t>(block));
}

void CryptoStream::FlushFinalBlock() {
    ThrowIfDisposed();
    if (mode != CryptoStreamMode::Write || finalBlockWritten) return;
    WriteFinalBlock();
    baseStream->Flush();
}

void CryptoStream::Flush() {
    ThrowIfDisposed();
    if (mode == CryptoStreamMode::Write) baseStream->Flush();
}

void CryptoStream::DisposeCore() {
    // The base stream is released even when the final block cannot be written; that failure is
    // raised afterwards.
    std::exception_ptr failure;
    if (mode == CryptoStreamMode::Write && !finalBlockWritten) {
        try {
            WriteFinalBlock();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    try {
        baseStream->Dispose();
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    baseStream.reset();
    transform.reset();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace Engine
