#pragma once
// One peer of a datagram service (KService): the handshake of its connection and, once connected,
// the KCP conversation that carries its packets reliably and in order over the service's UDP socket.
//
// A connecting channel sends SYN every 300 ms until the peer's ACK names its connection number, and
// fails with ERR_KcpConnectTimeout when none has come more than 10 seconds after its creation.
// Packets sent before then wait in `sendBuffer` and leave in order once connected. A packet of more
// than `maxPacketSize` bytes travels as an 8-byte split header (0, total length) followed by pieces
// of at most `maxPacketSize` bytes, each its own KCP message; the receiving side reassembles it and
// hands it up as one stream. Packets keep the outer or inner layout without a length prefix: the
// stream handed up is positioned at the message (after the opcode, or after actor id and opcode).
//
// Every failure ends in `OnError(code)`: the service removes the channel and reports the code.
//
// Ownership: channels are made only by their service, always inside a shared_ptr. The service holds
// them, and so may a caller (`KService::Get`): a channel removed from inside one of its own calls,
// or kept by a caller after its end, stays valid and disposed. Disposal lets go of the service, its
// socket and the KCP conversation, so a disposed channel touches nothing of its service, which may
// be gone by then: every call on it does nothing. The KCP control block belongs to the channel.
// Service thread only.

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/ip/udp.hpp>

#include "net/AChannel.h"
#include "net/MemoryStream.h"
#include "net/kcp/ControlBlock.h"

namespace ET {

class KService;

class KChannel final : public AChannel, public std::enable_shared_from_this<KChannel> {
    // Keeps the constructors to the factories (make_shared needs them public).
    struct Token {
        explicit Token() = default;
    };

public:
    // Largest piece of a split message, and the size above which a packet is split.
    static constexpr int maxPacketSize = 10000;

    KChannel(Token, int64_t id, uint32_t localConn, boost::asio::ip::udp::socket& socket,
             const IPEndPoint& remoteEndPoint, std::string realAddress, KService& kService);
    KChannel(Token, int64_t id, uint32_t localConn, uint32_t remoteConn, boost::asio::ip::udp::socket& socket,
             const IPEndPoint& remoteEndPoint, KService& kService);
    ~KChannel() override = default;

    // Sends SYN and schedules the next attempt in 300 ms.
    void Connect();
    // The peer acknowledged: starts the KCP conversation and sends what waited in `sendBuffer`.
    void HandleConnnect();
    // Runs the time-out and SYN retries of the handshake, or the KCP clock of the conversation.
    void Update();
    // One MSG datagram's KCP bytes: `length` bytes of `date` from `offset`.
    void HandleRecv(const uint8_t* date, size_t offset, size_t length);
    // One datagram of KCP output, sent as MSG.
    void Output(const uint8_t* bytes, int count);
    // Sends the bytes of `stream` from its position to its end (for the inner type the stream's
    // first 8 bytes are overwritten with `actorId`). The stream is copied when it has to wait.
    // Refused with ArgumentException, before it waits: an empty packet, an inner one shorter than
    // its actor id, and one that would travel as 8 bytes starting with a 32-bit 0, which the
    // receiver takes for a split header. Nothing when the channel is disposed.
    void Send(int64_t actorId, MemoryStream& stream);
    // Hands a whole packet to the service's read callback.
    void OnRead(MemoryStream& stream);
    // Records `error`; the service removes the channel and reports the code.
    void OnError(int32_t error);
    void Dispose() override;

    uint32_t LocalConn = 0;
    // The peer's connection number; 0 until the acknowledgement.
    uint32_t RemoteConn = 0;
    bool IsConnected = false;
    // Service time at which the channel was created.
    uint32_t CreateTime = 0;
    // The address text the game code passed, for logs.
    std::string RealAddress;

    // The KCP conversation; none before the connection is established, nor once disposed.
    [[nodiscard]] const Kcp::ControlBlock* Kcp() const { return kcp && !kcp->Released() ? &*kcp : nullptr; }
    // Packets waiting for the connection.
    [[nodiscard]] size_t WaitingPackets() const { return sendBuffer.size(); }

private:
    friend class KService;

    // The connecting form, to `remoteEndPoint`; `realAddress` is the text the game code passed. It
    // sends nothing until `Connect`.
    static std::shared_ptr<KChannel> Connecting(int64_t id, uint32_t localConn,
                                                boost::asio::ip::udp::socket& socket,
                                                const IPEndPoint& remoteEndPoint, std::string realAddress,
                                                KService& kService);
    // The accepting form: the peer's SYN named `remoteConn`, so the KCP conversation starts at once.
    static std::shared_ptr<KChannel> Accepting(int64_t id, uint32_t localConn, uint32_t remoteConn,
                                               boost::asio::ip::udp::socket& socket,
                                               const IPEndPoint& remoteEndPoint, KService& kService);

    void KcpSend(int64_t actorId, MemoryStream& stream);
    void CreateKcp();
    // Receives the next whole message into the split message or `ms`; false when the loop ends.
    bool ReadMessage(int n);
    [[nodiscard]] uint32_t TimeNow() const;

    // The owning service and its socket; null once disposed.
    KService* service;
    boost::asio::ip::udp::socket* socket;
    std::optional<Kcp::ControlBlock> kcp;
    std::deque<std::pair<int64_t, MemoryStream>> sendBuffer;
    // Service time of the last received packet or connect attempt.
    uint32_t lastRecvTime = 0;
    std::array<uint8_t, 2048> sendCache{};
    // Reused for messages that arrive whole.
    MemoryStream ms{maxPacketSize};
    // The split message being assembled.
    MemoryStream splitMemory;
    // The message being read: `ms`, `splitMemory`, or none.
    MemoryStream* readMemory = nullptr;
    // Bytes still missing of a split message; 0 when none is in progress.
    int32_t needReadSplitCount = 0;
};

}  // namespace ET
