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
#include <cstring>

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

    bool Parse() {
        // Most packets lie whole inside the first chunk: those are cut straight out of it here.
        if (state == ParserState::PacketSize && CutInFirstChunk()) return true;
        return ParseAcrossChunks();
    }

    // The last packet cut out. The parser reuses it for the next packet; a reader that keeps a
    // packet moves the stream out (the parser then starts a new one).
    [[nodiscard]] ET::MemoryStream& Stream() { return memoryStream; }
    [[nodiscard]] ParserState State() const { return state; }

private:
    // Cuts the next packet straight out of the first chunk when its prefix and body lie there and
    // end short of the chunk's end (a packet that ends at the chunk's end takes the general path,
    // which releases the chunk); false, having taken nothing, otherwise.
    bool CutInFirstChunk() {
        const bool inner = serviceType == ServiceType::Inner;
        const int prefix = inner ? InnerPacketSizeLength : OuterPacketSizeLength;
        const int first = buffer.FirstIndex;
        const int end = buffer.ChunkCount() == 1 ? buffer.LastIndex : CircularBuffer::ChunkSize;
        if (end - first <= prefix) return false;
        const uint8_t* p = buffer.First() + first;
        int64_t size =
            inner
                ? int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
                : int64_t(p[0] | p[1] << 8);
        // Sizes out of range take the general path, which raises.
        if (size < Packet::MinPacketSize || size > MaxStreamPacketSize) return false;
        int64_t next = first + prefix + size;
        if (next > end || next >= CircularBuffer::ChunkSize) return false;
        memoryStream.Resize(static_cast<size_t>(size));
        std::memcpy(memoryStream.GetBuffer(), p + prefix, static_cast<size_t>(size));
        buffer.FirstIndex = static_cast<int>(next);
        memoryStream.Position(inner ? Packet::MessageIndex : Packet::OpcodeLength);
        return true;
    }
    bool ParseAcrossChunks();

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
