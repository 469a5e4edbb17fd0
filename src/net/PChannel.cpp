/*
 * Frames outgoing bodies with a type and length, and cuts received bytes back into packets for the
 * service. The parser works directly on the channel's receive buffer, bound at construction.
 * Sending refuses oversized bodies before anything is queued.
 */
#include "net/PChannel.h"

#include <fmt/format.h>

#include <exception>

#include "net/ByteOrder.h"
#include "net/ErrorCore.h"
#include "net/PService.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"

namespace ET {

PChannel::PChannel(int64_t id, const IPEndPoint& address, PService& service)
    : StreamChannel(id, address, service), parser(recvBuffer) {}

PChannel::PChannel(int64_t id, boost::asio::ip::tcp::socket socket, PService& service)
    : StreamChannel(id, std::move(socket), service), parser(recvBuffer) {}

void PChannel::Send(uint8_t type, MemoryStream& stream) {
    CheckNotDisposed();
    auto body = stream.Remaining();
    // The limit, 0xFFFF0, fits in 24 bits, so the length cannot spill into the type byte of the
    // header.
    if (body.size() > static_cast<size_t>(MaxStreamPacketSize)) {
        throw ArgumentException(fmt::format("send packet too large: {0} {1}", body.size(), Id));
    }
    // The header of WritePacketSize, built as one big-endian word: type, then the 24-bit length.
    uint32_t header = ByteOrder::Big32(uint32_t(type) << 24 | static_cast<uint32_t>(body.size()));
    // Type 4 with a 300-byte body goes out under the header bytes 04 00 01 2C.
    QueueSend(header, body);
}

// One receive may complete several packets or none, so parsing repeats until more bytes are
// needed.
void PChannel::HandleRecv(size_t received) {
    while (true) {
        try {
            if (!parser.Parse()) return;
            Service.OnRead(Id, parser.Stream());
        } catch (const std::exception& e) {
            Log::Error("{0} {1} {2}", Id, received, Log::ExceptionText(e));
            OnError(ErrorCore::ERR_PacketParserError);
            return;
        }
        // The reader may have disposed this channel; stop before parsing another packet for it.
        if (IsDisposed()) return;
    }
}

}  // namespace ET
