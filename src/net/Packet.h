#pragma once
// The packet framings of the socket layer. A service's type decides how its byte stream is cut into
// packets; the length in every prefix counts only the bytes after it:
//
//   Outer   2-byte little-endian length | opcode (2) | message
//   Inner   4-byte little-endian length | actor id (8, little-endian) | opcode (2) | message
//   Polome  type byte | 24-bit big-endian length | body          (the Pomelo packet header)
//   Sproto  2-byte big-endian length | sproto payload
//
// The datagram and web-socket transports carry the outer and inner layouts without a prefix.

#include <cstdint>

namespace ET {

enum class ServiceType : int32_t { Outer = 0, Inner = 1, Polome = 2, Sproto = 3 };

enum class ParserState : int32_t { PacketSize = 0, PacketBody = 1 };

enum class PomeloPacketType : uint8_t {
    PKG_HANDSHAKE = 1,
    PKG_HANDSHAKE_ACK = 2,
    PKG_HEARTBEAT = 3,
    PKG_DATA = 4,
    PKG_KICK = 5,
};

// Offsets inside a packet after its length prefix.
struct Packet {
    static constexpr int ActorIdIndex = 0;
    static constexpr int ActorIdLength = 8;
    static constexpr int OpcodeIndex = 8;
    static constexpr int OpcodeLength = 2;
    static constexpr int MessageIndex = 10;
    static constexpr int KcpOpcodeIndex = 0;
    static constexpr int MinPacketSize = 2;
};

struct PomeloPacket {
    // The header: one type byte and three length bytes.
    static constexpr int PacketSize = 4;
};

struct SprotoPacket {
    static constexpr int PacketSize = 2;
};

// The largest inner and Pomelo packet a receiver accepts (0xFFFF0).
inline constexpr int32_t MaxStreamPacketSize = 1048560;

}  // namespace ET
