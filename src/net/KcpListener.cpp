/*
 * Serves the accepting end of the KCP handshake for many peers on one UDP socket. Poll waits for a
 * datagram and Update does the work: it reads what has arrived, lets Accept make peers from SYNs
 * and ReadMessages hand complete messages to ReadCallback, then expires peers and drives the
 * control blocks. peers owns the conversations by local number, and bySyn finds them by remote
 * number and address. Erase keeps those two in step but leaves entries in halfOpen, so code
 * reading that queue must check that an entry still means the same peer.
 */
#include "net/KcpListener.h"

#include <boost/asio/error.hpp>

#include <cstring>
#include <exception>
#include <random>

#include "net/AService.h"
#include "net/ErrorCore.h"
#include "net/KcpProtocalType.h"
#include "runtime/core/Log.h"
#include "runtime/services/TimeInfo.h"

namespace ET {

namespace asio = boost::asio;
using asio::ip::udp;

namespace {

// How often established peers are checked for idleness.
constexpr int64_t IdleSweepMs = 1000;

void Mix(size_t& hash, uint64_t value) {
    hash ^= static_cast<size_t>(value) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
}

}  // namespace

size_t KcpListener::SynKeyHash::operator()(const SynKey& key) const {
    size_t hash = seed;
    Mix(hash, key.remoteConn);
    Mix(hash, key.address.port());
    const auto address = key.address.address();
    if (address.is_v4()) {
        Mix(hash, address.to_v4().to_uint());
    } else {
        auto bytes = address.to_v6().to_bytes();
        uint64_t half[2];
        std::memcpy(half, bytes.data(), sizeof half);
        Mix(hash, half[0]);
        Mix(hash, half[1]);
    }
    return hash;
}

KcpListener::KcpListener(const IPEndPoint& address, ET::ServiceType type)
    : serviceType(type),
      startTime(TimeInfo::Instance().ClientNow()),
      socket(ioContext),
      // Seeded, so that a sender cannot choose numbers that collide.
      bySyn(16, SynKeyHash{std::random_device()()}) {
    auto endpoint = address.Udp();
    socket.open(endpoint.protocol());
    // Large buffers, as a bound KService has: the kernel caps them at its own limits.
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::send_buffer_size(0x4000000), ignored);
    socket.set_option(asio::socket_base::receive_buffer_size(0x4000000), ignored);
    socket.bind(endpoint);
    socket.non_blocking(true);
}

KcpListener::~KcpListener() = default;

int64_t KcpListener::Now() const {
    return TimeInfo::Instance().ClientNow() - startTime;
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

bool KcpListener::Send(uint32_t localConn, std::span<const uint8_t> bytes) {
    auto it = peers.find(localConn);
    if (it == peers.end()) return false;
    return it->second.kcp->Send(bytes.data(), static_cast<int>(bytes.size())) >= 0;
}

void KcpListener::Disconnect(uint32_t localConn, int32_t error) {
    auto it = peers.find(localConn);
    if (it == peers.end()) return;
    uint8_t fin[KcpDatagram::FinLength];
    KcpDatagram::WriteFin(fin, localConn, it->second.remoteConn, error);
    // Sent before Erase, which destroys the address it goes to. A lost FIN is made up for later:
    // the peer's next MSG names an unknown number, and HandleDatagram answers it with another FIN.
    SendTo(fin, sizeof fin, it->second.address);
    Erase(it);
}

void KcpListener::Remove(uint32_t localConn) {
    auto it = peers.find(localConn);
    if (it != peers.end()) Erase(it);
}

void KcpListener::Erase(Peers::iterator it) {
    auto key = bySyn.find(SynKey{it->second.remoteConn, it->second.address});
    // The key may belong to another peer by now, because HandleMsg overwrites the entry when a
    // peer moves to that address.
    if (key != bySyn.end() && key->second == it->first) bySyn.erase(key);
    peers.erase(it);
}

void KcpListener::SendTo(const uint8_t* bytes, size_t length, const udp::endpoint& to) {
    boost::system::error_code ignored;  // a datagram that cannot leave is lost, as on the network
    socket.send_to(asio::buffer(bytes, length), to, 0, ignored);
}

void KcpListener::Poll(std::chrono::milliseconds timeout) {
    bool ready = false;
    socket.async_wait(udp::socket::wait_read, [&ready](const boost::system::error_code&) { ready = true; });
    // A context that ran out of work stays stopped, and without a restart run_for would return at
    // once.
    ioContext.restart();
    ioContext.run_for(timeout);
    if (!ready) {
        // The pending handler writes to `ready` on this stack frame. Cancelling it and running it
        // to completion keeps a later run from writing to a dead variable.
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
    Expire();
    auto now = static_cast<uint32_t>(Now());
    conns.clear();
    for (const auto& [conn, peer] : peers)
        conns.push_back(conn);
    for (uint32_t conn : conns) {
        auto it = peers.find(conn);
        if (it != peers.end()) it->second.kcp->Update(now);
    }
}

void KcpListener::Expire() {
    int64_t now = Now();
    while (!halfOpen.empty()) {
        // Entries are in order of creation, so the first one still waiting and not yet old ends
        // the scan. The creation time is compared because a number may have been freed and drawn
        // again for another peer. An established peer loses its queue entry here and nothing else.
        auto [conn, created] = halfOpen.front();
        auto it = peers.find(conn);
        bool waiting = it != peers.end() && !it->second.established && it->second.created == created;
        if (waiting && now - created < HalfOpenTimeout) break;
        halfOpen.pop_front();
        if (waiting) Erase(it);
    }
    // Limits the walk over all peers to once per 1000 ms: after a sweep at 5000, a call at 5999
    // returns and one at 6000 sweeps.
    if (now - lastIdleSweep < IdleSweepMs) return;
    lastIdleSweep = now;
    conns.clear();
    for (const auto& [conn, peer] : peers) {
        if (peer.established && now - peer.lastAccepted >= IdleTimeout) conns.push_back(conn);
    }
    for (uint32_t conn : conns) {
        if (!peers.contains(conn)) continue;  // removed by an earlier callback
        // The peer is gone before the callback runs, so a Send to it from there returns false.
        Disconnect(conn, ErrorCore::ERR_SessionSendOrRecvTimeout);
        if (ExpireCallback) ExpireCallback(conn);
    }
}

void KcpListener::HandleDatagram(size_t length, const udp::endpoint& from) {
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
            Erase(it);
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
            HandleMsg(it->second, length, from);
            return;
        }
        default:
            return;
    }
}

void KcpListener::HandleMsg(Peer& peer, size_t length, const udp::endpoint& from) {
    int accepted =
        peer.kcp->Input(&buffer[KcpDatagram::MsgHeaderLength], length - KcpDatagram::MsgHeaderLength);
    if (accepted == 0) {
        // Only now is `from` known to speak for the conversation: the peer may have moved (a NAT
        // rebinding), and its answers follow it.
        if (peer.address != from) {
            // The old key goes only if it still points to this peer. Under the new key, a repeated
            // SYN from the new address finds this peer instead of making another.
            auto key = bySyn.find(SynKey{peer.remoteConn, peer.address});
            if (key != bySyn.end() && key->second == peer.localConn) bySyn.erase(key);
            peer.address = from;
            bySyn[SynKey{peer.remoteConn, from}] = peer.localConn;
        }
        // An accepted MSG, not the SYN, ends the half-open state; until then MakeRoom or Expire
        // may drop the peer.
        peer.established = true;
        peer.lastAccepted = Now();
    }
    // Must stay last: ReadCallback may remove the peer, and `peer` would then dangle.
    ReadMessages(peer);
}

void KcpListener::Accept(uint32_t remoteConn, const udp::endpoint& from) {
    // A repeated SYN (its ACK was lost) is answered with the same numbers.
    auto known = bySyn.find(SynKey{remoteConn, from});
    bool fresh = known == bySyn.end();
    uint32_t localConn = 0;
    if (fresh) {
        if (!MakeRoom()) {
            if (!fullReported)
                Log::Warning("kcp listener full: {0} established peers, SYN from {1} dropped", peers.size(),
                             IPEndPoint(from));
            // Gives one warning per full spell; the flag is cleared when a new peer next finds
            // room.
            fullReported = true;
            return;
        }
        fullReported = false;
        localConn = AddPeer(remoteConn, from).localConn;
    } else {
        localConn = known->second;
    }
    uint8_t ack[KcpDatagram::HandshakeLength];
    KcpDatagram::WriteHandshake(ack, KcpProtocalType::ACK, localConn, remoteConn);
    // The ACK leaves before AcceptCallback runs, so what the callback sends follows it. A repeated
    // SYN gets the ACK again but no second callback.
    SendTo(ack, sizeof ack, from);
    if (fresh && AcceptCallback) AcceptCallback(localConn, remoteConn, IPEndPoint(from));
}

bool KcpListener::MakeRoom() {
    // Gives up the oldest half-open peers and leaves established ones alone. Each round takes one
    // entry off the queue, so the loop ends: with MaxPeers 2 and two established peers still
    // queued, both entries go, no peer is erased, and the result is false.
    while (peers.size() >= MaxPeers) {
        if (halfOpen.empty()) return false;
        auto [conn, created] = halfOpen.front();
        halfOpen.pop_front();
        auto it = peers.find(conn);
        if (it != peers.end() && !it->second.established && it->second.created == created) Erase(it);
    }
    return true;
}

KcpListener::Peer& KcpListener::AddPeer(uint32_t remoteConn, const udp::endpoint& from) {
    uint32_t localConn;
    do {
        localConn = AService::CreateRandomLocalConn();
    } while (peers.contains(localConn));
    int64_t now = Now();
    Peer peer{localConn, remoteConn, from, std::make_unique<Kcp::ControlBlock>(remoteConn), now};
    Kcp::ControlBlock& kcp = *peer.kcp;
    // Each side stamps its segments with the other's number. With remote 7 and local 90, this
    // block sends conversation 7 and receives segments marked 90, which a strict comparison would
    // refuse.
    kcp.SetAcceptAnyConv(true);
    int mtu = serviceType == ServiceType::Inner ? 1400 : 470;
    int window = serviceType == ServiceType::Inner ? 65535 : 256;
    // In KCP's terms: no-delay mode, a 10 ms update interval, resending after 2 duplicate
    // acknowledgements, and no congestion control, which leaves the windows as the limit on
    // unacknowledged segments. SetMinRto comes later because NoDelay sets a minimum of its own.
    kcp.NoDelay(1, 10, 2, 1);
    kcp.WndSize(window, window);
    kcp.SetMtu(mtu);
    kcp.SetMinRto(30);
    // Captures the number instead of a reference, since `peer` is about to be moved and the map
    // may move its entries again.
    kcp.SetOutput([this, localConn](const uint8_t* data, int size) {
        auto it = peers.find(localConn);
        if (it == peers.end() || size <= 0 ||
            static_cast<size_t>(size) + KcpDatagram::MsgHeaderLength > sendBuffer.size())
            return;
        sendBuffer[0] = static_cast<uint8_t>(KcpProtocalType::MSG);
        // Just the local number is written; the receiver finds its own in the conversation number
        // that opens the KCP segment.
        KcpDatagram::WriteUInt32(&sendBuffer[1], localConn);
        std::memcpy(&sendBuffer[KcpDatagram::MsgHeaderLength], data, static_cast<size_t>(size));
        SendTo(sendBuffer.data(), KcpDatagram::MsgHeaderLength + static_cast<size_t>(size),
               it->second.address);
    });
    bySyn[SynKey{remoteConn, from}] = localConn;
    halfOpen.emplace_back(localConn, now);
    return peers.emplace(localConn, std::move(peer)).first->second;
}

void KcpListener::ReadMessages(Peer& peer) {
    uint32_t conn = peer.localConn;
    for (;;) {
        // Looked up again each round, as the callback may have removed this peer or caused the map
        // to move it.
        auto it = peers.find(conn);
        if (it == peers.end()) return;  // removed by the callback
        Kcp::ControlBlock& kcp = *it->second.kcp;
        int n = kcp.PeekSize();
        // A negative size means that no complete message is waiting.
        if (n < 0) return;
        message.resize(static_cast<size_t>(n));
        if (kcp.Recv(message.data(), n) != n) return;
        if (ReadCallback) ReadCallback(conn, message);
    }
}

}  // namespace ET
