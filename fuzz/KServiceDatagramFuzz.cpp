// Feeds a KService arbitrary datagrams over real UDP on 127.0.0.1, mixed with a well-behaved peer:
// a channel connects to a socket of the fuzzer, which may acknowledge it and then speaks KCP to it
// through its own control block, sending messages whose content (split headers included) comes from
// the input. The input is a script: a settings byte, then operations. The service's callbacks remove
// or dispose at times the input picks. Nothing may crash, read out of bounds or leak.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/loop/Clock.h"
#include "net/KService.h"
#include "net/KcpProtocalType.h"
#include "net/kcp/ControlBlock.h"
#include "runtime/core/Log.h"
#include "runtime/services/Options.h"
#include "runtime/services/ThreadSynchronizationContext.h"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;

class Script {
public:
    Script(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool Done() const { return at >= size; }
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
    std::vector<uint8_t> Take(size_t n) {
        n = std::min(n, size - at);
        std::vector<uint8_t> bytes(data + at, data + at + n);
        at += n;
        return bytes;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

struct Silence {
    Silence() { ET::Options::Instance().LogLevel = ET::Log::WarningLevel + 1; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Silence silence;
    static Engine::ScopedManualClock clock(1'000'000);
    Script script(data, size);
    uint8_t settings = script.Byte();
    ET::ThreadSynchronizationContext context;
    ET::KService service(context, settings & 1 ? ET::ServiceType::Inner : ET::ServiceType::Outer);
    service.MaxSplitTotal = 1 << 16;
    service.MaxWaitSend = 64;
    uint8_t removeAfter = script.Byte();
    int reads = 0;
    service.ReadCallback = [&](int64_t id, ET::MemoryStream&) {
        if (++reads == removeAfter) (settings & 2) ? service.Dispose() : service.Remove(id);
    };
    service.ErrorCallback = [&](int64_t, int32_t) {
        if (settings & 4) service.Dispose();
    };

    asio::io_context io;
    udp::socket peer(io, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    peer.non_blocking(true);
    udp::endpoint target(asio::ip::make_address("127.0.0.1"), service.LocalAddress().Port);
    uint32_t localConn = 0x40000001u + (settings >> 4);
    int64_t id = service.CreateConnectChannelId(localConn);
    service.Get(id, ET::IPEndPoint(peer.local_endpoint()).ToString());
    const uint32_t peerConn = 0x40001234u;

    // The peer's half of the conversation: its segments carry our connection number.
    ET::Kcp::ControlBlock kcp(localConn);
    kcp.NoDelay(1, 10, 2, 1);
    kcp.WndSize(256, 256);
    kcp.SetMtu(470);
    kcp.SetAcceptAnyConv(true);
    std::vector<uint8_t> datagram;
    kcp.SetOutput([&](const uint8_t* d, int n) {
        datagram.assign({uint8_t(ET::KcpProtocalType::MSG), 0, 0, 0, 0});
        ET::KcpDatagram::WriteUInt32(&datagram[1], peerConn);
        datagram.insert(datagram.end(), d, d + n);
        boost::system::error_code ignored;
        peer.send_to(asio::buffer(datagram), target, 0, ignored);
    });
    uint32_t now = 0;
    std::vector<uint8_t> inbox(8192);

    for (int op = 0; !script.Done() && op < 256; ++op) {
        boost::system::error_code ignored;
        switch (script.Byte() % 6) {
            case 0: {  // an arbitrary datagram, connection numbers often right
                auto bytes = script.Take(script.Byte() * 4u);
                if (bytes.size() >= 9 && (bytes[0] & 0x80)) {
                    ET::KcpDatagram::WriteUInt32(&bytes[1], peerConn);
                    ET::KcpDatagram::WriteUInt32(&bytes[5], localConn);
                }
                peer.send_to(asio::buffer(bytes), target, 0, ignored);
                break;
            }
            case 1: {  // the acknowledgement
                uint8_t ack[9];
                ET::KcpDatagram::WriteHandshake(ack, ET::KcpProtocalType::ACK, peerConn, localConn);
                peer.send_to(asio::buffer(ack), target, 0, ignored);
                break;
            }
            case 2: {  // a message from the peer: a split header or bytes of the input
                uint8_t kind = script.Byte();
                if (kind < 64) {
                    uint8_t header[8];
                    ET::KcpDatagram::WriteUInt32(header, 0);
                    ET::KcpDatagram::WriteUInt32(header + 4, uint32_t(script.Word()) << (kind % 8));
                    kcp.Send(header, 8);
                } else {
                    auto bytes = script.Take(script.Word() % 12000);
                    kcp.Send(bytes.data(), int(bytes.size()));
                }
                break;
            }
            case 3: {  // a packet from our side
                ET::MemoryStream stream;
                stream.Write(script.Take(script.Word() % 25000 + 10));
                stream.Position(0);
                try {
                    service.Send(id, 0, stream);
                } catch (const std::exception&) {
                }
                break;
            }
            case 4:  // time passes
                clock->Advance(script.Byte() * 50);
                break;
            default:
                break;
        }
        now += 10;
        clock->Advance(10);
        kcp.Update(now);
        service.Update();
        for (;;) {
            udp::endpoint from;
            size_t n = peer.receive_from(asio::buffer(inbox), from, 0, ignored);
            if (ignored) break;
            if (n > 5 && inbox[0] == uint8_t(ET::KcpProtocalType::MSG)) kcp.Input(&inbox[5], n - 5);
        }
        if (service.IsDisposed()) break;
    }
    return 0;
}
