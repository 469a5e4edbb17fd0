#pragma once
// A stream-socket channel with the outer or inner framing of its service (see Packet.h). Received
// packets go to the service's ReadCallback as streams positioned at the message. A size error of the
// parser ends the channel with ERR_TChannelRecvError; a reader that throws ends it with
// ERR_PacketParserError. Service thread only.

#include "net/MemoryStream.h"
#include "net/PacketParser.h"
#include "net/StreamChannel.h"

namespace ET {

class TService;

class TChannel final : public StreamChannel {
public:
    TChannel(int64_t id, const IPEndPoint& address, TService& service);
    TChannel(int64_t id, boost::asio::ip::tcp::socket socket, TService& service);

    // Frames the bytes from the stream's position to its end and queues them. Inner: a 4-byte length
    // (raising "send packet too large: {0} {1}" from 1048561 bytes on), and `actorId` written into the
    // stream's first 8 bytes. Outer: a 2-byte length (the same error above 65535 bytes, which the
    // prefix cannot hold). A body shorter than 2 bytes, which no receiver accepts, raises
    // "send packet too small: {0} {1}". A disposed channel raises "TChannel已经被Dispose, 不能发送消息".
    void Send(int64_t actorId, MemoryStream& stream);

private:
    void HandleRecv(size_t received) override;

    PacketParser parser;
};

}  // namespace ET
