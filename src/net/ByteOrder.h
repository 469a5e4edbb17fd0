#pragma once
// Integers in the byte order of the wire. A frame header is built as one integer in wire order and
// copied out whole, which the processor forwards from its store at once (bytes stored one by one and
// then copied out as a word stall it).

#include <bit>
#include <cstdint>

namespace ET::ByteOrder {

inline uint16_t Little16(uint16_t v) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap16(v);
    return v;
}
inline uint32_t Little32(uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(v);
    return v;
}
inline uint16_t Big16(uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(v);
    return v;
}
inline uint32_t Big32(uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(v);
    return v;
}

}  // namespace ET::ByteOrder
