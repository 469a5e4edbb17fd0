#pragma once
// The handshake of the reliable-datagram transport: the first byte of every datagram says its kind,
// and the connection numbers after it bind the two ends. All integers are little-endian.
//
//   SYN  9 bytes   1 | sender's LocalConn | sender's RemoteConn (0 before the acknowledgement)
//   ACK  9 bytes   2 | sender's LocalConn | sender's RemoteConn (the receiver's LocalConn)
//   FIN  13 bytes  3 | sender's LocalConn | sender's RemoteConn | signed 32-bit error code
//   MSG  5 + n     4 | sender's LocalConn | n bytes of KCP output (conversation = receiver's LocalConn)
//
// A receiver reads bytes 1-4 as the peer's number (`remoteConn`) and bytes 5-8 as its own
// (`localConn`).

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ET {

enum class KcpProtocalType : uint8_t { SYN = 1, ACK = 2, FIN = 3, MSG = 4 };

struct KcpDatagram {
    static constexpr size_t HandshakeLength = 9;  // SYN and ACK
    static constexpr size_t FinLength = 13;
    static constexpr size_t MsgHeaderLength = 5;  // kind and the sender's LocalConn
    // A KCP message of this length whose first integer is 0 announces a split message.
    static constexpr size_t SplitHeaderLength = 8;

    static void WriteUInt32(uint8_t* at, uint32_t value) {
        at[0] = static_cast<uint8_t>(value);
        at[1] = static_cast<uint8_t>(value >> 8);
        at[2] = static_cast<uint8_t>(value >> 16);
        at[3] = static_cast<uint8_t>(value >> 24);
    }
    [[nodiscard]] static uint32_t ReadUInt32(const uint8_t* at) {
        return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
               static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
    }
    // Writes kind, first and second number (and the error for FIN); returns the length written.
    static size_t WriteHandshake(uint8_t* at, KcpProtocalType kind, uint32_t first, uint32_t second) {
        at[0] = static_cast<uint8_t>(kind);
        WriteUInt32(at + 1, first);
        WriteUInt32(at + 5, second);
        return HandshakeLength;
    }
    static size_t WriteFin(uint8_t* at, uint32_t first, uint32_t second, int32_t error) {
        WriteHandshake(at, KcpProtocalType::FIN, first, second);
        WriteUInt32(at + 9, static_cast<uint32_t>(error));
        return FinLength;
    }
};

}  // namespace ET
