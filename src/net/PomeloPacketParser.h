#pragma once
// Cuts Pomelo packets out of a channel's receive buffer: a 4-byte header (type byte, 24-bit
// big-endian body length) and the body. A whole packet is handed out as `Stream()`, holding the type
// byte followed by the body and positioned at its end; `PacketType()` is its type byte. A body longer
// than 1048560 bytes raises the size error of PacketParser.h. Pure code: no sockets, no threads.

#include <array>
#include <cstdint>
#include <span>

#include "net/CircularBuffer.h"
#include "net/MemoryStream.h"
#include "net/Packet.h"

namespace ET {

class PomeloPacketParser {
public:
    explicit PomeloPacketParser(CircularBuffer& buffer);

    bool Parse();

    // Writes the header for a body of `bodyLength` bytes: `header[0]` the type, bytes 1 to 3 the
    // length, big-endian. `header` must hold at least 4 bytes; the length must fit in 24 bits.
    static void WritePacketSize(std::span<uint8_t> header, uint8_t type, int32_t bodyLength);

    // The last packet cut out, reused for the next one unless the reader moves it out.
    [[nodiscard]] ET::MemoryStream& Stream() { return memoryStream; }
    [[nodiscard]] uint8_t PacketType() const { return packetType; }
    [[nodiscard]] ParserState State() const { return state; }

private:
    CircularBuffer& buffer;
    ParserState state = ParserState::PacketSize;
    int64_t packetSize = 0;
    uint8_t packetType = 0;
    std::array<uint8_t, PomeloPacket::PacketSize> cache{};
    ET::MemoryStream memoryStream;
};

}  // namespace ET
