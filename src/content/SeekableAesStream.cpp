/*
 * Turns the base stream's position into AES counter blocks and XORs the resulting keystream over
 * whatever passes through. ReadCore, WriteCore and WriteInPlace each take the base position before
 * moving any bytes and hand it to Apply, which picks the AES-instruction path or the batched EVP
 * path; cipher reaches Apply with a position given by its caller. Because no keystream is carried
 * from one call to the next, the position is the only link between bytes and key. The seeking and
 * length calls forward to the base once the stream is known not to be disposed.
 */
#include "content/SeekableAesStream.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace Lark {

namespace {

// The digest is written only after all input has been consumed, so `data` and `out` may be the
// same buffer, as DeriveKey relies on.
void Sha1(const uint8_t* data, size_t length, uint8_t* out) {
    unsigned int size = 0;
    if (EVP_Digest(data, length, out, &size, EVP_sha1(), nullptr) != 1 || size != 20) {
        throw Engine::CryptoException("SHA-1 failed");
    }
}

// out[i] = in[i] ^ key[i]; `in` may be `out`.
void Xor(const uint8_t* in, uint8_t* out, const uint8_t* __restrict key, size_t n) {
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(in[i] ^ key[i]);
}

// Apply reads this flag on every call and the constructor prepares both paths, so a switch takes
// hold on streams already open.
bool& HardwarePathEnabled() {
    static bool enabled = true;
    return enabled;
}

}  // namespace

void SeekableAesStream::SetHardwarePathEnabled(bool enabled) {
    HardwarePathEnabled() = enabled;
}

SeekableAesStream::SeekableAesStream(std::shared_ptr<Engine::Stream> stream, const std::string& password,
                                     std::span<const uint8_t> salt)
    : baseStream(std::move(stream)) {
    if (!baseStream) throw std::invalid_argument("SeekableAesStream needs a base stream");
    auto key = DeriveKey(password, salt);
    aes = std::make_unique<Engine::Aes>();
    aes->Padding = Engine::PaddingMode::None;
    aes->SetKey(key);
    aes->SetIV(std::array<uint8_t, 16>{});
    encryptor = aes->CreateEncryptor();
    AesNiCounter::ExpandKey(key, roundKeys);
    // make_unique zeroes the array, and Apply writes just the first 8 bytes of each counter block;
    // storage left uninitialised here would put garbage in the other halves and change the
    // keystream.
    counters = std::make_unique<std::array<uint8_t, kBatchBlocks * B>>();
    keystream = std::make_unique<std::array<uint8_t, kBatchBlocks * B>>();
}

std::array<uint8_t, 16> SeekableAesStream::DeriveKey(const std::string& password,
                                                     std::span<const uint8_t> salt) {
    std::vector<uint8_t> input(password.begin(), password.end());
    input.insert(input.end(), salt.begin(), salt.end());
    uint8_t hash[20];
    Sha1(input.data(), input.size(), hash);
    for (int i = 1; i < 100; ++i)
        Sha1(hash, sizeof hash, hash);
    std::array<uint8_t, 16> key{};
    std::memcpy(key.data(), hash, key.size());
    return key;
}

void SeekableAesStream::cipher(std::span<uint8_t> buffer, size_t offset, size_t count, int64_t streamPos) {
    // Testing offset first keeps the subtraction from wrapping: a 10-byte buffer with offset 8 and
    // count 3 fails because 3 > 2.
    if (offset > buffer.size() || count > buffer.size() - offset) {
        throw std::out_of_range("Offset and count were out of bounds for the array.");
    }
    if (streamPos < 0) throw std::out_of_range("The stream position must not be negative");
    Apply(buffer.data() + offset, buffer.data() + offset, count, streamPos);
}

void SeekableAesStream::Apply(const uint8_t* in, uint8_t* out, size_t count, int64_t streamPos) {
    if (count == 0) return;
    if (HardwarePathEnabled() && AesNiCounter::Available()) {
        AesNiCounter::Apply(roundKeys, in, out, count, static_cast<uint64_t>(streamPos));
        return;
    }
    auto block = static_cast<uint64_t>(streamPos) / B + 1;
    size_t k = static_cast<size_t>(streamPos % static_cast<int64_t>(B));
    uint8_t* ctr = counters->data();
    uint8_t* ks = keystream->data();
    while (count > 0) {
        // Rounds up to the blocks the range touches, starting k bytes into the first. Position 20
        // with 40 bytes gives block 2 and k 4, so (4 + 40 + 15) / 16 = 3 blocks, of whose 48
        // keystream bytes 40 are used from index 4.
        size_t blocks = std::min(kBatchBlocks, (k + count + B - 1) / B);
        for (size_t i = 0; i < blocks; ++i) {
            uint64_t b = block + i;
            if constexpr (std::endian::native != std::endian::little) {
                uint64_t swapped = 0;
                for (size_t j = 0; j < 8; ++j)
                    swapped |= ((b >> (8 * j)) & 0xff) << (8 * (7 - j));
                b = swapped;
            }
            std::memcpy(ctr + i * B, &b, 8);
        }
        size_t n = std::min(count, blocks * B - k);
        encryptor->TransformBlocks(ctr, ks, blocks * B);
        Xor(in, out, ks + k, n);
        in += n;
        out += n;
        count -= n;
        block += blocks;
        k = 0;
    }
}

int64_t SeekableAesStream::Length() const {
    ThrowIfDisposed();
    return baseStream->Length();
}

int64_t SeekableAesStream::Position() const {
    ThrowIfDisposed();
    return baseStream->Position();
}

void SeekableAesStream::SetPosition(int64_t value) {
    ThrowIfDisposed();
    baseStream->SetPosition(value);
}

int64_t SeekableAesStream::Seek(int64_t offset, Engine::SeekOrigin origin) {
    ThrowIfDisposed();
    return baseStream->Seek(offset, origin);
}

void SeekableAesStream::SetLength(int64_t value) {
    ThrowIfDisposed();
    baseStream->SetLength(value);
}

void SeekableAesStream::Flush() {
    ThrowIfDisposed();
    baseStream->Flush();
}

size_t SeekableAesStream::ReadCore(uint8_t* data, size_t count) {
    int64_t p = baseStream->Position();
    // A base over memory lends its bytes: decipher from there into the caller's buffer in one pass.
    std::span<const uint8_t> view;
    if (baseStream->TryReadSpan(count, view)) {
        Apply(view.data(), data, view.size(), p);
        return view.size();
    }
    size_t n = baseStream->Read(std::span<uint8_t>(data, count), 0, count);
    // Only the bytes that were read: the rest of the caller's buffer is left alone.
    Apply(data, data, n, p);
    return n;
}

void SeekableAesStream::WriteInPlace(uint8_t* data, size_t count) {
    int64_t p = baseStream->Position();
    Apply(data, data, count, p);
    baseStream->Write(std::span<uint8_t>(data, count), 0, count);
}

void SeekableAesStream::WriteCore(const uint8_t* data, size_t count) {
    // At most 257 * 16 * 16 = 65,792 bytes are held at a time; 100,000 bytes go out as 65,792 and
    // then 34,208. The position is read again for each piece because the write before it moved the
    // base.
    std::vector<uint8_t> copy(std::min(count, kBatchBlocks * B * 16));
    while (count > 0) {
        int64_t p = baseStream->Position();
        size_t n = std::min(count, copy.size());
        std::memcpy(copy.data(), data, n);
        Apply(copy.data(), copy.data(), n, p);
        baseStream->Write(std::span<uint8_t>(copy.data(), n), 0, n);
        data += n;
        count -= n;
    }
}

// Letting go of baseStream first makes CanRead, CanWrite and CanSeek false before the base is
// disposed.
void SeekableAesStream::DisposeCore() {
    encryptor.reset();
    aes.reset();
    auto base = std::move(baseStream);
    baseStream.reset();
    if (autoDispose && base) base->Dispose();
}

}  // namespace Lark
