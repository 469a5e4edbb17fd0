/*
 * Accepts KCP peers on one UDP socket and passes their messages to callbacks. `Update` drains the
 * socket through `HandleDatagram`, which creates peers with `Accept`, feeds MSG bytes to the
 * peer's control block and lets `ReadMessages` hand up what is complete; it then runs each peer's
 * KCP clock. Outgoing data is queued in the control block and leaves through the output function
 * set in `Accept`. The state they share is `peers`, which callbacks may change, so code that
 * continues after a callback looks its peer up again by number.
 */
#include "net/KcpListener.h"

#include <boost/asio/error.hpp>

#include <cstring>
#include <exception>

#include "net/AService.h"
#include "net/ErrorCore.h"
#include "net/KcpProtocalType.h"
#include "runtime/core/Log.h"
#include "runtime/services/TimeInfo.h"

namespace ET {

namespace asio = boost::asio;
using asio::ip::udp;

// A failed open or bind throws. The socket is non-blocking because the receive loop in `Update`
// ends on would_block.
KcpListener::KcpListener(const IPEndPoint& address, ET::ServiceType type)
    : serviceType(type), startTime(TimeInfo::Instance().ClientNow()), socket(ioContext) {
    auto endpoint = address.Udp();
    socket.open(endpoint.protocol());
    // Large buffers, as a bound KService has: the kernel caps them at its own limits.
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::send_buffer_size(0x4000000), ignored);
    socket.set_option(asio::socket_base::receive_buffer_size(0x4000000), ignored);
    socket.bind(endpoint);
    socket.non_blocking(true);
}

// Sends no FIN. Members are destroyed in reverse order, so the socket goes before the `ioContext`
// it depends on.
KcpListener::~KcpListener() = default;

uint32_t KcpListener::TimeNow() const {
    return static_cast<uint32_t>(TimeInfo::Instance().ClientNow() - startTime);
}

IPEndPoint KcpListener::LocalAddress() const {
    boost::system::error_code error;
    auto local = socket.local_endpoint(error);
    return error ? IPEndPoint() : IPEndPoint(local);
}

const Kcp::ControlBlock* KcpListener::Kcp(uint32_t localConn) const {
    auto it = peers.find(localConn);
    return it == peers.end() ? nullptr : it->second.kcp.get();
}

// True means queued, not delivered: the bytes leave when KCP next flushes.
bool KcpListener::Send(uint32_t localConn, std::span<const uint8_t> bytes) {
    auto it = peers.find(localConn);
    if (it == peers.end()) return false;
    return it->second.kcp->Send(bytes.data(), static_cast<int>(bytes.size())) >= 0;
}

// The entry is erased after the send because it holds the address. The FIN goes out once; if it is
// lost, the peer's next MSG finds no entry and is answered with another.
void KcpListener::Disconnect(uint32_t localConn, int32_t error) {
    auto it = peers.find(localConn);
    if (it == peers.end()) return;
    uint8_t fin[KcpDatagram::FinLength];
    KcpDatagram::WriteFin(fin, localConn, it->second.remoteConn, error);
    SendTo(fin, sizeof fin, it->second.address);
    peers.erase(it);
}

void KcpListener::Remove(uint32_t localConn) {
    peers.erase(localConn);
}

void KcpListener::SendTo(const uint8_t* bytes, size_t length, const udp::endpoint& to) {
    boost::system::error_code ignored;  // a datagram that cannot leave is lost, as on the network
    socket.send_to(asio::buffer(bytes, length), to, 0, ignored);
}

// The restart is needed because an `io_context` that has run out of work stays stopped.
void KcpListener::Poll(std::chrono::milliseconds timeout) {
    bool ready = false;
    socket.async_wait(udp::socket::wait_read, [&ready](const boost::system::error_code&) { ready = true; });
    ioContext.restart();
    ioContext.run_for(timeout);
    // The handler refers to the local `ready`, so it must have run before this function returns.
    // Cancelling completes the wait with an error, and `run` then executes the handler.
    if (!ready) {
        socket.cancel();
        ioContext.restart();
        ioContext.run();
    }
}

void KcpListener::Update() {
    udp::endpoint from;
    for (;;) {
        boost::system::error_code error;
        size_t length = socket.receive_from(asio::buffer(buffer), from, 0, error);
        if (error == asio::error::would_block || error == asio::error::try_again) break;
        if (error) {
            if (error == asio::error::connection_refused || error == asio::error::connection_reset) continue;
            break;
        }
        try {
            HandleDatagram(length, from);
        } catch (const std::exception& e) {
            Log::Error(e);
        }
    }
    // Read once, after receiving, so that all peers are advanced to the same time.
    uint32_t now = TimeNow();
    // Walks a copy of the numbers and looks each one up, so the loop doesn't depend on `peers`
    // staying unchanged.
    conns.clear();
    for (const auto& [conn, peer] : peers)
        conns.push_back(conn);
    for (uint32_t conn : conns) {
        auto it = peers.find(conn);
        if (it != peers.end()) it->second.kcp->Update(now);
    }
}

void KcpListener::HandleDatagram(size_t length, const udp::endpoint& from) {
    // Guarantees that both numbers are present. The sender's comes first, so it is the peer's
    // `remoteConn`.
    if (length < KcpDatagram::HandshakeLength) return;
    uint32_t remoteConn = KcpDatagram::ReadUInt32(&buffer[1]);
    uint32_t localConn = KcpDatagram::ReadUInt32(&buffer[5]);
    switch (static_cast<KcpProtocalType>(buffer[0])) {
        case KcpProtocalType::SYN:
            if (length == KcpDatagram::HandshakeLength && AnswerSyn) Accept(remoteConn, from);
            return;
        case KcpProtocalType::FIN: {
            if (length != KcpDatagram::FinLength) return;
            auto it = peers.find(localConn);
            if (it == peers.end() || it->second.remoteConn != remoteConn) return;
            // Erased before the callback, which therefore already sees the peer gone; from here on
            // only the copied number is usable, not `it`.
            peers.erase(it);
            if (FinCallback)
                FinCallback(localConn, static_cast<int32_t>(KcpDatagram::ReadUInt32(&buffer[9])));
            return;
        }
        case KcpProtocalType::MSG: {
            auto it = peers.find(localConn);
            if (it == peers.end()) {
                uint8_t fin[KcpDatagram::FinLength];
                KcpDatagram::WriteFin(fin, localConn, remoteConn, ErrorCore::ERR_KcpNotFoundChannel);
                SendTo(fin, sizeof fin, from);
                return;
            }
            if (it->second.remoteConn != remoteConn) return;
            // Replies follow the source of the latest MSG whose two numbers match, so a peer that
            // moves to another port keeps its conversation.
            it->second.address = from;
            it->second.kcp->Input(&buffer[KcpDatagram::MsgHeaderLength],
                                  length - KcpDatagram::MsgHeaderLength);
            ReadMessages(it->second);
            return;
        }
        default:
            return;
    }
}

void KcpListener::Accept(uint32_t remoteConn, const udp::endpoint& from) {
    // A repeated SYN (its ACK was lost) is answered with the same numbers.
    uint32_t localConn = 0;
    for (const auto& [conn, peer] : peers) {
        // Both must match, since clients at different addresses may have picked the same number.
        if (peer.remoteConn == remoteConn && peer.address == from) localConn = conn;
    }
    bool fresh = localConn == 0;
    if (fresh) {
        do {
            localConn = AService::CreateRandomLocalConn();
        } while (peers.contains(localConn));
        // The block gets the peer's number as its conversation number. Each outgoing segment
        // starts with it, and that is where the client reads its own `localConn`.
        Peer peer{localConn, remoteConn, from, std::make_unique<Kcp::ControlBlock>(remoteConn)};
        Kcp::ControlBlock& kcp = *peer.kcp;
        // Incoming segments carry our number instead of the block's, so KCP's own check would
        // reject them; `HandleDatagram` has matched the numbers by then.
        kcp.SetAcceptAnyConv(true);
        // With KCP's 24-byte segment header, an mtu of 470 leaves 446 bytes of data. The largest
        // piece a `KChannel` sends, 10000 bytes, then takes 23 segments, well within the window of
        // 256.
        int mtu = serviceType == ServiceType::Inner ? 1400 : 470;
        int window = serviceType == ServiceType::Inner ? 65535 : 256;
        kcp.NoDelay(1, 10, 2, 1);
        kcp.WndSize(window, window);
        kcp.SetMtu(mtu);
        kcp.SetMinRto(30);
        // Captures the number instead of the peer, which is moved into the map below, and reads
        // the address at each send because a MSG may have changed it.
        kcp.SetOutput([this, localConn](const uint8_t* data, int size) {
            auto it = peers.find(localConn);
            if (it == peers.end() || size <= 0 ||
                static_cast<size_t>(size) + KcpDatagram::MsgHeaderLength > sendBuffer.size())
                return;
            sendBuffer[0] = static_cast<uint8_t>(KcpProtocalType::MSG);
            KcpDatagram::WriteUInt32(&sendBuffer[1], localConn);
            std::memcpy(&sendBuffer[KcpDatagram::MsgHeaderLength], data, static_cast<size_t>(size));
            SendTo(sendBuffer.data(), KcpDatagram::MsgHeaderLength + static_cast<size_t>(size),
                   it->second.address);
        });
        peers.emplace(localConn, std::move(peer));
    }
    // Sent for new and repeated SYNs alike, but the callback runs only for a new peer. The ACK
    // goes first because the client drops a MSG whose sender number it has not yet learned.
    uint8_t ack[KcpDatagram::HandshakeLength];
    KcpDatagram::WriteHandshake(ack, KcpProtocalType::ACK, localConn, remoteConn);
    SendTo(ack, sizeof ack, from);
    if (fresh && AcceptCallback) AcceptCallback(localConn, remoteConn, IPEndPoint(from));
}

// `conn` is copied because the callback may remove the peer, leaving the reference dangling.
void KcpListener::ReadMessages(Peer& peer) {
    uint32_t conn = peer.localConn;
    for (;;) {
        auto it = peers.find(conn);
        if (it == peers.end()) return;  // removed by the callback
        Kcp::ControlBlock& kcp = *it->second.kcp;
        int n = kcp.PeekSize();
        // Negative means that no whole message is waiting.
        if (n < 0) return;
        message.resize(static_cast<size_t>(n));
        if (kcp.Recv(message.data(), n) != n) return;
        // `message` is reused for the next one, so the span is valid only during the callback.
        if (ReadCallback) ReadCallback(conn, message);
    }
}

}  // namespace ET
