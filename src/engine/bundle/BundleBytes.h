#pragma once
// Little-endian reading and writing of the archive's integers and length-prefixed names: the one
// place where the bundle format's byte order lives. Reader never reads past its span (it raises
// Truncated instead). Internal to the bundle reader and writer.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Engine::BundleBytes {

struct Truncated {};

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : data(bytes) {}

    uint8_t U8() { return static_cast<uint8_t>(Take(1)); }
    uint16_t U16() { return static_cast<uint16_t>(Take(2)); }
    uint32_t U32() { return static_cast<uint32_t>(Take(4)); }
    uint64_t U64() { return Take(8); }
    // A u16 length followed by that many bytes.
    std::string String() {
        size_t length = U16();
        if (length > data.size() - at) throw Truncated{};
        std::string text(reinterpret_cast<const char*>(data.data() + at), length);
        at += length;
        return text;
    }
    void Skip(size_t n) {
        if (n > data.size() - at) throw Truncated{};
        at += n;
    }
    [[nodiscard]] bool AtEnd() const { return at == data.size(); }

private:
    uint64_t Take(size_t n) {
        if (n > data.size() - at) throw Truncated{};
        uint64_t value = 0;
        for (size_t i = 0; i < n; ++i)
            value |= uint64_t{data[at + i]} << (8 * i);
        at += n;
        return value;
    }

    std::span<const uint8_t> data;
    size_t at = 0;
};

class Writer {
public:
    void U8(uint8_t v) { Put(v, 1); }
    void U16(uint16_t v) { Put(v, 2); }
    void U32(uint32_t v) { Put(v, 4); }
    void U64(uint64_t v) { Put(v, 8); }
    void String(std::string_view text) {
        if (text.size() > 0xffff)
            throw std::length_error("Name longer than 65535 bytes: " + std::string(text.substr(0, 64)) +
                                    "...");
        U16(static_cast<uint16_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    std::vector<uint8_t> bytes;

private:
    void Put(uint64_t value, size_t n) {
        for (size_t i = 0; i < n; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
};

}  // namespace Engine::BundleBytes
