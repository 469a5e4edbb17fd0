/*
 * Handles the packets that the inline fast path in the header declines, such as those split over
 * chunks or still arriving. It alternates between two states, reading a length prefix and then a
 * body of that length. State and size live in members, so a call that runs short of bytes resumes
 * where the last one stopped.
 */
#include "net/PacketParser.h"

#include <fmt/format.h>

#include <span>

#include "runtime/core/Exceptions.h"

namespace ET {

void ThrowPacketSizeError(int64_t size) {
    throw Exception(fmt::format("recv packet size error, 可能是外网探测端口: {0}", size));
}

PacketParser::PacketParser(CircularBuffer& buffer, ServiceType serviceType)
    : buffer(buffer), serviceType(serviceType) {}

bool PacketParser::ParseAcrossChunks() {
    while (true) {
        switch (state) {
            case ParserState::PacketSize: {
                if (serviceType == ServiceType::Inner) {
                    // Nothing is taken until the whole prefix is there, so a partial one stays in
                    // the buffer for the next call.
                    if (buffer.Length() < InnerPacketSizeLength) return false;
                    const uint8_t* p = buffer.Take(std::span<uint8_t>(cache.data(), InnerPacketSizeLength));
                    int32_t size = static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 |
                                                        uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
                    // The size is signed: a prefix with its top bit set turns negative and fails
                    // the lower bound.
                    if (size < Packet::MinPacketSize || size > MaxStreamPacketSize)
                        ThrowPacketSizeError(size);
                    packetSize = size;
                } else {
                    if (buffer.Length() < OuterPacketSizeLength) return false;
                    const uint8_t* p = buffer.Take(std::span<uint8_t>(cache.data(), OuterPacketSizeLength));
                    // Bytes 2C 01 give 300. Two bytes reach at most 65535, below
                    // MaxStreamPacketSize, so only the minimum needs checking.
                    int size = p[0] | p[1] << 8;
                    if (size < Packet::MinPacketSize) ThrowPacketSizeError(size);
                    packetSize = size;
                }
                // The prefix is now consumed; this state keeps a later call from reading body
                // bytes as a length.
                state = ParserState::PacketBody;
                break;
            }
            case ParserState::PacketBody: {
                // Also keeps the fast path off, since it runs only in the PacketSize state.
                if (buffer.Length() < packetSize) return false;
                // The last packet's buffer is reused when the reader left it here.
                memoryStream.Resize(static_cast<size_t>(packetSize));
                buffer.Read(std::span<uint8_t>(memoryStream.GetBuffer(), memoryStream.Length()));
                memoryStream.Position(serviceType == ServiceType::Inner ? Packet::MessageIndex
                                                                        : Packet::OpcodeLength);
                state = ParserState::PacketSize;
                return true;
            }
        }
    }
}

}  // namespace ET
