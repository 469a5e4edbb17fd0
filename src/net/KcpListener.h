#pragma once
// The accepting end of the datagram handshake, for local use (`tessel net listen --framing kcp`)
// and for tests: the client's KService answers no SYN, so this is what a KChannel connects to on
// one machine. It answers each SYN with ACK (again for a repeated SYN), runs one KCP conversation
// per peer with the KService settings of its service type, and hands up every KCP message as it
// arrived: a split message is its 8-byte header and its pieces, each a message of its own, and
// `Send` sends exactly the message it is given. An unknown MSG is answered with FIN, as KService
// does; a FIN from the peer ends its conversation.
//
// It owns its UDP socket and is driven by `Update` (service time from TimeInfo, so the manual clock
// works); `Poll` waits for a datagram. Callbacks may send and may `Remove` peers. One thread.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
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

    // Whether SYN is answered; tests switch it off to let a connect time out.
    bool AnswerSyn = true;

    [[nodiscard]] IPEndPoint LocalAddress() const;
    // Queues one KCP message to a peer; false when there is no such peer or KCP refuses it.
    bool Send(uint32_t localConn, std::span<const uint8_t> message);
    // Sends FIN with `error` to a peer and forgets it.
    void Disconnect(uint32_t localConn, int32_t error);
    // Forgets a peer without telling it.
    void Remove(uint32_t localConn);
    [[nodiscard]] size_t PeerCount() const { return peers.size(); }
    // The peer's control block, or null.
    [[nodiscard]] const Kcp::ControlBlock* Kcp(uint32_t localConn) const;

    // Receives every waiting datagram, then runs the KCP clock of every peer.
    void Update();
    // Waits up to `timeout` for a datagram to become readable.
    void Poll(std::chrono::milliseconds timeout);

private:
    struct Peer {
        uint32_t localConn;
        uint32_t remoteConn;
        boost::asio::ip::udp::endpoint address;
        std::unique_ptr<Kcp::ControlBlock> kcp;
    };

    [[nodiscard]] uint32_t TimeNow() const;
    void HandleDatagram(size_t length, const boost::asio::ip::udp::endpoint& from);
    void Accept(uint32_t remoteConn, const boost::asio::ip::udp::endpoint& from);
    void ReadMessages(Peer& peer);
    void SendTo(const uint8_t* bytes, size_t length, const boost::asio::ip::udp::endpoint& to);

    ET::ServiceType serviceType;
    int64_t startTime;
    boost::asio::io_context ioContext;
    boost::asio::ip::udp::socket socket;
    std::array<uint8_t, 8192> buffer{};
    std::array<uint8_t, 2048> sendBuffer{};
    std::vector<uint8_t> message;
    std::vector<uint32_t> conns;     // scratch of Update
    std::map<uint32_t, Peer> peers;  // by this end's connection number
};

}  // namespace ET
