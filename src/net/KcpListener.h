#pragma once
// The accepting end of the datagram handshake, for local use (`tessel net listen --framing kcp`)
// and for tests: the client's KService answers no SYN, so this is what a KChannel connects to on
// one machine. It answers each SYN with ACK (again for a repeated SYN), runs one KCP conversation
// per peer with the KService settings of its service type, and hands up every KCP message as it
// arrived: a split message is its 8-byte header and its pieces, each a message of its own, and
// `Send` sends exactly the message it is given. An unknown MSG is answered with FIN, as KService
// does; a FIN from the peer ends its conversation.
//
// What a hostile sender can cause is bounded. A SYN costs a peer (and its control block) only until
// one of these ends it:
//   - `MaxPeers`: a SYN that finds the listener full evicts the oldest half-open peer (one from
//     which no datagram KCP accepted has come yet), or is dropped when every peer is established;
//   - `HalfOpenTimeout`: a half-open peer is forgotten after that long, without a FIN (its address
//     is unproven, and a FIN would answer a forged SYN with a larger datagram);
//   - `IdleTimeout`: an established peer from which nothing KCP accepted has come for that long is
//     sent FIN (ERR_SessionSendOrRecvTimeout) and forgotten, and `ExpireCallback` is told.
// A repeated SYN is found through a keyed index (peer number and address), not a scan. A peer's
// address moves only with a MSG whose KCP bytes KCP accepted: a forged datagram carrying a peer's
// numbers cannot redirect its conversation. KCP keeps no keep-alive, so a client that connects and
// stays silent longer than `HalfOpenTimeout` (or, after talking, longer than `IdleTimeout`) is
// forgotten; its next MSG is answered with FIN.
//
// It owns its UDP socket and is driven by `Update` (times from TimeInfo, so the manual clock works);
// `Poll` waits for a datagram. Callbacks may send and may `Remove` peers. One thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/IPEndPoint.h"
#include "net/Packet.h"
#include "net/kcp/ControlBlock.h"

namespace ET {

class KcpListener {
public:
    KcpListener(const IPEndPoint& address, ET::ServiceType serviceType);
    ~KcpListener();
    KcpListener(const KcpListener&) = delete;
    KcpListener& operator=(const KcpListener&) = delete;

    // A peer completed the handshake: its connection number here, and the numbers of both ends.
    std::function<void(uint32_t localConn, uint32_t remoteConn, const IPEndPoint& address)> AcceptCallback;
    // A KCP message of a peer, by this end's connection number.
    std::function<void(uint32_t localConn, std::span<const uint8_t> message)> ReadCallback;
    // A peer sent FIN with this error code.
    std::function<void(uint32_t localConn, int32_t error)> FinCallback;
    // An established peer went idle and was sent FIN.
    std::function<void(uint32_t localConn)> ExpireCallback;

    // Whether SYN is answered; tests switch it off to let a connect time out.
    bool AnswerSyn = true;
    // Settings (see the header comment); times in milliseconds.
    size_t MaxPeers = 1024;
    int64_t HalfOpenTimeout = 60'000;
    int64_t IdleTimeout = 600'000;

    [[nodiscard]] IPEndPoint LocalAddress() const;
    // Queues one KCP message to a peer; false when there is no such peer or KCP refuses it.
    bool Send(uint32_t localConn, std::span<const uint8_t> message);
    // Sends FIN with `error` to a peer and forgets it.
    void Disconnect(uint32_t localConn, int32_t error);
    // Forgets a peer without telling it.
    void Remove(uint32_t localConn);
    [[nodiscard]] size_t PeerCount() const { return peers.size(); }
    // The peer's control block, or null; valid until the peer is forgotten.
    [[nodiscard]] const Kcp::ControlBlock* Kcp(uint32_t localConn) const;

    // Receives every waiting datagram, forgets expired peers, then runs the KCP clock of every peer.
    void Update();
    // Waits up to `timeout` for a datagram to become readable.
    void Poll(std::chrono::milliseconds timeout);

private:
    struct Peer {
        uint32_t localConn;
        uint32_t remoteConn;
        boost::asio::ip::udp::endpoint address;
        std::unique_ptr<Kcp::ControlBlock> kcp;
        int64_t created;
        // Whether KCP has accepted a datagram of the peer, and when it last did.
        bool established = false;
        int64_t lastAccepted = 0;
    };
    // A peer as its SYN names it: its own number and its address.
    struct SynKey {
        uint32_t remoteConn;
        boost::asio::ip::udp::endpoint address;
        bool operator==(const SynKey&) const = default;
    };
    struct SynKeyHash {
        size_t seed = 0;
        size_t operator()(const SynKey& key) const;
    };
    using Peers = std::unordered_map<uint32_t, Peer>;

    [[nodiscard]] int64_t Now() const;
    void HandleDatagram(size_t length, const boost::asio::ip::udp::endpoint& from);
    void HandleMsg(Peer& peer, size_t length, const boost::asio::ip::udp::endpoint& from);
    void Accept(uint32_t remoteConn, const boost::asio::ip::udp::endpoint& from);
    // Makes room for one more peer; false when every peer is established.
    bool MakeRoom();
    Peer& AddPeer(uint32_t remoteConn, const boost::asio::ip::udp::endpoint& from);
    void Erase(Peers::iterator it);
    void Expire();
    void ReadMessages(Peer& peer);
    void SendTo(const uint8_t* bytes, size_t length, const boost::asio::ip::udp::endpoint& to);

    ET::ServiceType serviceType;
    int64_t startTime;
    boost::asio::io_context ioContext;
    boost::asio::ip::udp::socket socket;
    std::array<uint8_t, 8192> buffer{};
    std::array<uint8_t, 2048> sendBuffer{};
    std::vector<uint8_t> message;
    std::vector<uint32_t> conns;  // scratch of Update
    Peers peers;                  // by this end's connection number
    std::unordered_map<SynKey, uint32_t, SynKeyHash> bySyn;
    // Half-open peers in the order they came (connection number, creation time); an entry whose
    // peer is gone or established is skipped when met.
    std::deque<std::pair<uint32_t, int64_t>> halfOpen;
    int64_t lastIdleSweep = 0;
    bool fullReported = false;
};

}  // namespace ET
