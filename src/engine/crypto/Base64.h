#pragma once
// Base64 with the standard alphabet and '=' padding (RFC 4648 section 4), no line breaks.
// Decode refuses anything else (wrong characters, a length that is not a multiple of 4, misplaced
// padding) with CryptoException. Pure functions; any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

class Base64 {
public:
    Base64() = delete;
    [[nodiscard]] static std::string Encode(std::span<const uint8_t> bytes);
    [[nodiscard]] static std::vector<uint8_t> Decode(std::string_view text);
};

}  // namespace Engine
