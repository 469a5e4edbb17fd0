/*
 * Sends and receives payloads that carry only a 16-bit length in front. Send checks the size and
 * queues header and payload together, while HandleRecv feeds the receive buffer through the parser
 * to the service. Parser and reader errors share one handler, which closes the channel.
 */
#include "net/SChannel.h"

#include <fmt/format.h>

#include <exception>

#include "net/ByteOrder.h"
#include "net/ErrorCore.h"
#include "net/SService.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"

namespace ET {

SChannel::SChannel(int64_t id, const IPEndPoint& address, SService& service)
    : StreamChannel(id, address, service), parser(recvBuffer) {}

SChannel::SChannel(int64_t id, boost::asio::ip::tcp::socket socket, SService& service)
    : StreamChannel(id, std::move(socket), service), parser(recvBuffer) {}

void SChannel::Send(std::span<const uint8_t> bytes) {
    CheckNotDisposed();
    // Beyond this limit the cast below would cut the length: 65536 would become 0.
    if (bytes.size() > 0xFFFF)
        throw ArgumentException(fmt::format("send packet too large: {0} {1}", bytes.size(), Id));
    // A 300-byte payload gets the prefix bytes 01 2C.
    uint16_t header = ByteOrder::Big16(static_cast<uint16_t>(bytes.size()));
    QueueSend(header, bytes);
}

void SChannel::HandleRecv(size_t received) {
    while (true) {
        try {
            if (!parser.Parse()) return;
            Service.OnRead(Id, parser.Bytes());
        } catch (const std::exception& e) {
            Log::Error("{0} {1} {2}", Id, received, Log::ExceptionText(e));
            OnError(ErrorCore::ERR_PacketParserError);
            return;
        }
        // The reader may have disposed the channel, in which case payloads still buffered are not
        // delivered.
        if (IsDisposed()) return;
    }
}

}  // namespace ET
