#pragma once
// Cuts outer and inner packets out of a channel's receive buffer (see Packet.h for the layouts).
// `Parse()` returns true when a whole packet has been taken out of the buffer, then available as
// `Stream()`: the packet after its length prefix, positioned at the message (2 for outer, after the
// opcode; 10 for inner, after actor id and opcode). It returns false when more bytes are needed and
// keeps what it has read so far, so bytes may arrive in any pieces. A size out of range raises
// "recv packet size error, 可能是外网探测端口: {0}"; the parser is then unusable and the channel
// is to be closed. Pure code: no sockets, no threads.

#include <array>
#include <cstdint>

#include "net/CircularBuffer.h"
#include "net/MemoryStream.h"
#include "net/Packet.h"

namespace ET {

class PacketParser {
public:
    static constexpr int InnerPacketSizeLength = 4;
    static constexpr int OuterPacketSizeLength = 2;

    // Any service type other than Inner reads the outer 2-byte prefix.
    PacketParser(CircularBuffer& buffer, ServiceType serviceType);

    bool Parse();

    // The last packet cut out. The parser reuses it for the next packet; a reader that keeps a
    // packet moves the stream out (the parser then starts a new one).
    [[nodiscard]] ET::MemoryStream& Stream() { return memoryStream; }
    [[nodiscard]] ParserState State() const { return state; }

private:
    CircularBuffer& buffer;
    const ServiceType serviceType;
    ParserState state = ParserState::PacketSize;
    int64_t packetSize = 0;
    std::array<uint8_t, 8> cache{};
    ET::MemoryStream memoryStream;
};

// The size error every stream parser raises.
[[noreturn]] void ThrowPacketSizeError(int64_t size);

}  // namespace ET
