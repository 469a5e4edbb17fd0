#pragma once
// Cuts sproto packets out of a channel's receive buffer: a 2-byte big-endian length and the
// payload. A whole packet is handed out as `Bytes()`, exactly the payload. Every 16-bit length is
// valid, so this parser raises nothing. Pure code: no sockets, no threads.

#include <array>
#include <cstdint>
#include <vector>

#include "net/CircularBuffer.h"
#include "net/Packet.h"

namespace ET {

class SprotoPacketParser {
public:
    explicit SprotoPacketParser(CircularBuffer& buffer);

    bool Parse();

    // The last payload cut out; a new buffer for every packet, so a reader may keep it.
    [[nodiscard]] std::vector<uint8_t>& Bytes() { return bytes; }
    [[nodiscard]] ParserState State() const { return state; }

private:
    CircularBuffer& buffer;
    ParserState state = ParserState::PacketSize;
    int64_t packetSize = 0;
    std::array<uint8_t, SprotoPacket::PacketSize> cache{};
    std::vector<uint8_t> bytes;
};

}  // namespace ET
