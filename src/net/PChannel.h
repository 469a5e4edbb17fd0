#pragma once
// A stream-socket channel with the Pomelo framing: a 4-byte header (type byte, 24-bit big-endian body
// length) and the body. Received packets go to the service's ReadCallback as streams holding the
// type byte then the body, positioned at their end. A size error or a reader that throws is logged
// ("{0} {1} {2}": channel id, bytes received, error) and ends the channel with ERR_PacketParserError.
// What the handshake, heartbeat and kick packets mean is the reader's business. Service thread only.

#include "net/MemoryStream.h"
#include "net/PomeloPacketParser.h"
#include "net/StreamChannel.h"

namespace ET {

class PService;

class PChannel final : public StreamChannel {
public:
    PChannel(int64_t id, const IPEndPoint& address, PService& service);
    PChannel(int64_t id, boost::asio::ip::tcp::socket socket, PService& service);

    // Frames the bytes from the stream's position to its end under a header of `type` and queues
    // them. A body longer than 1048560 bytes, which no receiver accepts, raises
    // "send packet too large: {0} {1}"; a disposed channel raises "TChannel已经被Dispose, 不能发送消息".
    void Send(uint8_t type, MemoryStream& stream);

private:
    void HandleRecv(size_t received) override;
    [[nodiscard]] std::string_view LogName() const override { return "PChannel"; }

    PomeloPacketParser parser;
};

}  // namespace ET
