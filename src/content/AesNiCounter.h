#pragma once
// The seekable cipher's keystream on the processor's AES instructions (x86-64 AES-NI): counter
// blocks built in registers, eight enciphered at a time and XORed with the data in the same pass,
// as a CTR-mode implementation does. It computes exactly what SeekableAesStream's EVP path computes
// (AES-128-ECB of the little-endian 64-bit counter followed by 8 zero bytes); tests compare the two.
// Available() says whether the processor has the instructions; elsewhere the EVP path is used.

#include <cstddef>
#include <cstdint>
#include <span>

namespace Lark::AesNiCounter {

// Expanded AES-128 key: 11 round keys.
struct RoundKeys {
    alignas(16) uint8_t bytes[11 * 16];
};

[[nodiscard]] bool Available();
void ExpandKey(std::span<const uint8_t, 16> key, RoundKeys& keys);
// out[i] = in[i] ^ keystream byte at stream position `streamPos + i`, for `count` bytes; `in` may be
// `out`.
void Apply(const RoundKeys& keys, const uint8_t* in, uint8_t* out, size_t count, uint64_t streamPos);

}  // namespace Lark::AesNiCounter
