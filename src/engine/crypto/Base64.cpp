/*
 * Converts between bytes and Base64 text by packing three bytes into a 24-bit number and cutting
 * it into four 6-bit indexes, or the reverse. Encoding looks characters up in the alphabet;
 * decoding uses the inverse table, which is built from that alphabet at compile time so the two
 * cannot disagree.
 */
#include "engine/crypto/Base64.h"

#include <array>

#include "engine/crypto/Aes.h"

namespace Engine {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Entries outside the alphabet hold -1, including the one for '=', which Decode therefore has to
// handle before it tests for a negative value.
constexpr std::array<int8_t, 256> MakeIndex() {
    std::array<int8_t, 256> index{};
    index.fill(-1);
    for (int i = 0; i < 64; ++i)
        index[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return index;
}

constexpr auto kIndex = MakeIndex();

}  // namespace

std::string Base64::Encode(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Missing bytes count as zero bits. A single byte 0x4D gives indexes 19 and 16, so the
        // output is "TQ==".
        uint32_t v = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<uint8_t> Base64::Decode(std::string_view text) {
    if (text.size() % 4 != 0) throw CryptoException("The input is not a valid Base64 string (length)");
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int pad = 0;
        uint32_t v = 0;
        for (size_t k = 0; k < 4; ++k) {
            char c = text[i + k];
            int value = kIndex[static_cast<uint8_t>(c)];
            // Padding is accepted only in the third and fourth places of the last group. The pad >
            // 0 test below refuses a character after it, as in "TQ=A".
            if (c == '=' && last && k >= 2) {
                ++pad;
                value = 0;
            } else if (value < 0 || pad > 0) {
                throw CryptoException("The input is not a valid Base64 string");
            }
            v = v << 6 | static_cast<uint32_t>(value);
        }
        // Each '=' drops one byte from the end of the group: "TQ==" has pad = 2 and yields only
        // 0x4D.
        out.push_back(static_cast<uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

}  // namespace Engine
