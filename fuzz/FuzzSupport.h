#pragma once
// Shared pieces of the framing fuzz targets: the input is cut into arrivals whose sizes come from
// the input itself, fed to a parser over a ring buffer, and every packet it hands out is framed
// again; the framed packets must repeat the input byte for byte, up to where the parser stopped.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "net/CircularBuffer.h"

namespace FuzzSupport {

// Feeds `data` in arrivals (sizes taken from a small generator seeded by the data) and calls
// `parseAll(buffer)` after each, which returns false once the parser has failed.
template <class ParseAll>
void FeedInArrivals(std::span<const uint8_t> data, ET::CircularBuffer& buffer, ParseAll&& parseAll) {
    uint32_t seed = 2166136261u;
    for (uint8_t b : data.first(std::min<size_t>(data.size(), 8)))
        seed = (seed ^ b) * 16777619u;
    size_t offset = 0;
    while (offset < data.size()) {
        seed = seed * 1103515245u + 12345u;
        size_t n = std::min<size_t>(data.size() - offset, 1 + (seed >> 16) % 300);
        buffer.Write(data.subspan(offset, n));
        offset += n;
        if (!parseAll(buffer)) return;
    }
}

inline void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace FuzzSupport
