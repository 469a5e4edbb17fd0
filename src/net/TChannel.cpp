/*
 * Frames outgoing messages into the shared send buffer and hands the packets parsed from the
 * receive buffer to the service. The service type picks the framing: Inner sends a 4-byte length
 * and puts the actor id into the body, any other type sends a 2-byte length and ignores the actor
 * id.
 */
#include "net/TChannel.h"

#include <fmt/format.h>

#include <exception>

#include "net/ByteOrder.h"
#include "net/ErrorCore.h"
#include "net/TService.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"

namespace ET {

TChannel::TChannel(int64_t id, const IPEndPoint& address, TService& service)
    : StreamChannel(id, address, service), parser(recvBuffer, service.ServiceType) {}

TChannel::TChannel(int64_t id, boost::asio::ip::tcp::socket socket, TService& service)
    : StreamChannel(id, std::move(socket), service), parser(recvBuffer, service.ServiceType) {}

void TChannel::Send(int64_t actorId, MemoryStream& stream) {
    CheckNotDisposed();
    auto body = stream.Remaining();
    size_t length = body.size();
    // Both framings' receivers take a body shorter than its opcode for a size error.
    if (length < static_cast<size_t>(Packet::MinPacketSize))
        throw ArgumentException(fmt::format("send packet too small: {0} {1}", length, Id));
    if (Service.ServiceType == ServiceType::Inner) {
        // The largest inner body is therefore 0xFFFF0, or 1048560 bytes.
        if (length >= 0xFFFF1)
            throw ArgumentException(fmt::format("send packet too large: {0} {1}", length, Id));
        if (stream.Length() < Packet::ActorIdLength) {
            throw ArgumentException("an inner packet starts with its 8-byte actor id");
        }
        uint32_t header = ByteOrder::Little32(static_cast<uint32_t>(length));
        uint64_t actor = static_cast<uint64_t>(actorId);
        // Overwrites the first bytes of the caller's stream, low byte first: id 0x0102 becomes 02
        // 01 and then zeros.
        for (int i = 0; i < Packet::ActorIdLength; ++i)
            stream.GetBuffer()[i] = static_cast<uint8_t>(actor >> (8 * i));
        body = stream.Remaining();
        QueueSend(header, body);
        return;
    }
    if (length > 0xFFFF) throw ArgumentException(fmt::format("send packet too large: {0} {1}", length, Id));
    // The length leaves out the prefix itself: a 300-byte body is sent as 2C 01 and then the body.
    uint16_t header = ByteOrder::Little16(static_cast<uint16_t>(length));
    QueueSend(header, body);
}

void TChannel::HandleRecv(size_t) {
    // Size errors of the parser propagate to the receive loop, which ends the channel.
    while (parser.Parse()) {
        MemoryStream& packet = parser.Stream();
        // Caught here so that a failing reader ends the channel with ERR_PacketParserError, while
        // the parser's own exceptions end it with ERR_TChannelRecvError.
        try {
            Service.OnRead(Id, packet);
        } catch (const std::exception& e) {
            Log::Error("{0} {1} {2}", RemoteAddress, packet.Length(), Log::ExceptionText(e));
            OnError(ErrorCore::ERR_PacketParserError);
            return;
        }
        // OnRead may have removed this channel, and packets still in the buffer must then not be
        // delivered.
        if (IsDisposed()) return;
    }
}

}  // namespace ET
