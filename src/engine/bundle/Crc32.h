#pragma once
// CRC-32 as zlib, PNG and gzip compute it (IEEE 802.3, reflected polynomial 0xEDB88320, initial and
// final value 0xFFFFFFFF): Crc32("123456789") == 0xCBF43926. Update() continues a running value,
// so a long input can be fed in pieces. Pure functions; any thread.

#include <cstdint>
#include <span>

namespace Engine {

class Crc32 {
public:
    Crc32() = delete;

    // The CRC of `data` continued from `crc`, the CRC of whatever came before (0 for nothing).
    [[nodiscard]] static uint32_t Update(uint32_t crc, std::span<const uint8_t> data);
    [[nodiscard]] static uint32_t Compute(std::span<const uint8_t> data) { return Update(0, data); }
};

}  // namespace Engine
