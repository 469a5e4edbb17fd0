/*
 * Cuts one payload per `true` from the ring buffer; a `false` keeps `state` and `packetSize`, so
 * the next call resumes where the bytes ran out.
 */
#include "net/SprotoPacketParser.h"

#include <span>

namespace ET {

SprotoPacketParser::SprotoPacketParser(CircularBuffer& buffer) : buffer(buffer) {}

bool SprotoPacketParser::Parse() {
    while (true) {
        switch (state) {
            case ParserState::PacketSize:
                if (buffer.Length() < SprotoPacket::PacketSize) return false;
                {
                    const uint8_t* p = buffer.Take(std::span<uint8_t>(cache.data(), cache.size()));
                    // High byte first: bytes 0x01 and 0x02 give 256 + 2 = 258.
                    packetSize = p[0] << 8 | p[1];
                    state = ParserState::PacketBody;
                    break;
                }
            case ParserState::PacketBody: {
                // A length of 0 passes at once and yields an empty payload.
                if (buffer.Length() < packetSize) return false;
                std::vector<uint8_t> payload(static_cast<size_t>(packetSize));
                buffer.Read(std::span<uint8_t>(payload));
                bytes = std::move(payload);
                state = ParserState::PacketSize;
                return true;
            }
        }
    }
}

}  // namespace ET
