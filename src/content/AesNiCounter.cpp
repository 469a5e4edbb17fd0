#include "content/AesNiCounter.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace Lark::AesNiCounter {

#if defined(__x86_64__)

namespace {

#define TESSEL_AESNI __attribute__((target("aes,sse4.1")))

TESSEL_AESNI inline __m128i NextRoundKey(__m128i key, __m128i assist) {
    assist = _mm_shuffle_epi32(assist, 0xff);
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
    return _mm_xor_si128(key, assist);
}

// Eight keystream blocks for the counters block .. block + 7, the rounds interleaved so the
// processor pipelines them.
TESSEL_AESNI inline void EncryptEight(const __m128i* rk, uint64_t block, __m128i* c) {
    for (int i = 0; i < 8; ++i)
        c[i] = _mm_xor_si128(_mm_set_epi64x(0, static_cast<long long>(block + i)), rk[0]);
    for (int r = 1; r < 10; ++r) {
        for (int i = 0; i < 8; ++i)
            c[i] = _mm_aesenc_si128(c[i], rk[r]);
    }
    for (int i = 0; i < 8; ++i)
        c[i] = _mm_aesenclast_si128(c[i], rk[10]);
}

TESSEL_AESNI void ApplyAesNi(const RoundKeys& keys, const uint8_t* in, uint8_t* out, size_t count,
                             uint64_t streamPos) {
    __m128i rk[11];
    for (int r = 0; r < 11; ++r)
        rk[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(keys.bytes) + r);
    uint64_t block = streamPos / 16 + 1;
    size_t k = static_cast<size_t>(streamPos % 16);
    // A read at a new place starts with cold cache lines: ask for the first 4 KiB at once, so their
    // loads overlap instead of arriving one after another.
    for (size_t line = 0; line < count && line < 4096; line += 64)
        _mm_prefetch(reinterpret_cast<const char*>(in + line), _MM_HINT_T0);
    __m128i c[8];
    while (count > 0) {
        EncryptEight(rk, block, c);
        if (k == 0 && count >= 128) {
            // The common case: eight whole blocks XORed straight from the registers.
            _mm_prefetch(reinterpret_cast<const char*>(in + 4096), _MM_HINT_T0);
            for (int i = 0; i < 8; ++i) {
                __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in) + i);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + i, _mm_xor_si128(d, c[i]));
            }
            block += 8;
            in += 128;
            out += 128;
            count -= 128;
            continue;
        }
        // A partial start or end: the keystream goes through a buffer, from byte k on.
        alignas(16) uint8_t ks[128];
        for (int i = 0; i < 8; ++i)
            _mm_store_si128(reinterpret_cast<__m128i*>(ks) + i, c[i]);
        size_t n = count < 128 - k ? count : 128 - k;
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(in[i] ^ ks[k + i]);
        block += 8;  // when n < 128 - k the stream part ends here and block is not used again
        in += n;
        out += n;
        count -= n;
        k = 0;
    }
}

template <int Rcon>
TESSEL_AESNI inline __m128i Round(__m128i key) {
    return NextRoundKey(key, _mm_aeskeygenassist_si128(key, Rcon));
}

TESSEL_AESNI void ExpandAesNi(const uint8_t* key, RoundKeys& keys) {
    __m128i rk[11];
    rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
    rk[1] = Round<0x01>(rk[0]);
    rk[2] = Round<0x02>(rk[1]);
    rk[3] = Round<0x04>(rk[2]);
    rk[4] = Round<0x08>(rk[3]);
    rk[5] = Round<0x10>(rk[4]);
    rk[6] = Round<0x20>(rk[5]);
    rk[7] = Round<0x40>(rk[6]);
    rk[8] = Round<0x80>(rk[7]);
    rk[9] = Round<0x1b>(rk[8]);
    rk[10] = Round<0x36>(rk[9]);
    for (int r = 0; r < 11; ++r)
        _mm_store_si128(reinterpret_cast<__m128i*>(keys.bytes) + r, rk[r]);
}

}  // namespace

bool Available() {
    static const bool available = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
    return available;
}

void ExpandKey(std::span<const uint8_t, 16> key, RoundKeys& keys) {
    if (!Available()) {
        std::memset(keys.bytes, 0, sizeof keys.bytes);
        return;
    }
    ExpandAesNi(key.data(), keys);
}

void Apply(const RoundKeys& keys, const uint8_t* in, uint8_t* out, size_t count, uint64_t streamPos) {
    ApplyAesNi(keys, in, out, count, streamPos);
}

#else

bool Available() {
    return false;
}
void ExpandKey(std::span<const uint8_t, 16>, RoundKeys& keys) {
    std::memset(keys.bytes, 0, sizeof keys.bytes);
}
void Apply(const RoundKeys&, const uint8_t*, uint8_t*, size_t, uint64_t) {}

#endif

}  // namespace Lark::AesNiCounter
