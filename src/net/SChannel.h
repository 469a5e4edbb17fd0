#pragma once
// A stream-socket channel with the sproto framing: a 2-byte big-endian length and the payload.
// Received payloads go to the service's ReadByteBufferCallback. A reader that throws is logged
// ("{0} {1} {2}": channel id, bytes received, error) and ends the channel with
// ERR_PacketParserError. Service thread only.

#include <span>

#include "net/SprotoPacketParser.h"
#include "net/StreamChannel.h"

namespace ET {

class SService;

class SChannel final : public StreamChannel {
public:
    SChannel(int64_t id, const IPEndPoint& address, SService& service);
    SChannel(int64_t id, boost::asio::ip::tcp::socket socket, SService& service);

    // Frames and queues the payload. A payload longer than 65535 bytes, which the prefix cannot hold,
    // raises "send packet too large: {0} {1}"; a disposed channel raises
    // "TChannel已经被Dispose, 不能发送消息".
    void Send(std::span<const uint8_t> bytes);

private:
    void HandleRecv(size_t received) override;

    SprotoPacketParser parser;
};

}  // namespace ET
