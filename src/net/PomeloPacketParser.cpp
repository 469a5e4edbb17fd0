/*
 * Builds and reads the 4-byte header in front of each body. Parse alternates between header and
 * body and keeps state, type and size between calls, so it can return false at either step and
 * resume there. The type is stored in front of the body, so a reader that moves the stream out has
 * both.
 */
#include "net/PomeloPacketParser.h"

#include "net/PacketParser.h"
#include "runtime/core/Exceptions.h"

namespace ET {

PomeloPacketParser::PomeloPacketParser(CircularBuffer& buffer) : buffer(buffer) {}

void PomeloPacketParser::WritePacketSize(std::span<uint8_t> header, uint8_t type, int32_t bodyLength) {
    if (header.size() < PomeloPacket::PacketSize) throw ArgumentException("Pomelo header needs 4 bytes");
    if (bodyLength < 0 || bodyLength > 0xFFFFFF) {
        throw ArgumentOutOfRangeException("Pomelo body length does not fit in 24 bits");
    }
    header[0] = type;
    // A length of 70000, which is 0x011170, is written as 01 11 70.
    header[1] = static_cast<uint8_t>(bodyLength >> 16);
    header[2] = static_cast<uint8_t>(bodyLength >> 8);
    header[3] = static_cast<uint8_t>(bodyLength);
}

bool PomeloPacketParser::Parse() {
    while (true) {
        switch (state) {
            case ParserState::PacketSize: {
                if (buffer.Length() < PomeloPacket::PacketSize) return false;
                const uint8_t* p = buffer.Take(std::span<uint8_t>(cache.data(), cache.size()));
                packetType = p[0];
                int64_t size = int64_t(p[1]) << 16 | int64_t(p[2]) << 8 | p[3];
                // Three unsigned bytes cannot give a negative size, and zero is accepted: the
                // stream then holds the type byte alone.
                if (size > MaxStreamPacketSize) ThrowPacketSizeError(size);
                packetSize = size;
                state = ParserState::PacketBody;
                break;
            }
            case ParserState::PacketBody: {
                if (buffer.Length() < packetSize) return false;
                memoryStream.Resize(static_cast<size_t>(packetSize + 1));
                memoryStream.GetBuffer()[0] = packetType;
                buffer.Read(
                    std::span<uint8_t>(memoryStream.GetBuffer() + 1, static_cast<size_t>(packetSize)));
                memoryStream.Position(memoryStream.Length());
                state = ParserState::PacketSize;
                return true;
            }
        }
    }
}

}  // namespace ET
