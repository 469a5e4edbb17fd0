#include "net/MemoryStream.h"

#include <algorithm>
#include <cstring>

namespace ET {

void MemoryStream::SetLength(size_t length) {
    buffer.resize(length);
    position = std::min(position, length);
}

std::span<const uint8_t> MemoryStream::Remaining() const {
    if (position >= buffer.size()) return {};
    return {buffer.data() + position, buffer.size() - position};
}

void MemoryStream::Write(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return;
    size_t end = position + bytes.size();
    if (end > buffer.size()) buffer.resize(end);
    std::memcpy(buffer.data() + position, bytes.data(), bytes.size());
    position = end;
}

void MemoryStream::WriteByte(uint8_t value) {
    Write(std::span<const uint8_t>(&value, 1));
}

size_t MemoryStream::Read(std::span<uint8_t> out) {
    if (position >= buffer.size()) return 0;
    size_t count = std::min(out.size(), buffer.size() - position);
    std::memcpy(out.data(), buffer.data() + position, count);
    position += count;
    return count;
}

}  // namespace ET
