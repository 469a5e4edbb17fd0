#pragma once
// One web-socket connection of a WService: packets travel as binary web-socket messages, one message
// per packet and no length prefix. The connecting form is made with a URL ("ws://host:port/path" or
// "wss://..." for TLS, whose certificate is verified unless the service says otherwise) and starts its
// connect at the next update of the service's synchronisation context.
//
// The accepting form (the listening WService) is made over an accepted TCP socket; `Start` runs the
// server side of the upgrade and, once it has completed, tells the service (`OnAccept`) and starts
// both loops.
//
// The upgrade is Beast's; once it is done the channel frames, reads and writes the web-socket
// protocol itself on the stream below (the TCP socket, or the TLS stream over it), so that there is
// one writer on the socket and a window of messages costs one write and as few reads as the bytes
// allow.
//
// Sending: `Send` frames the first `Length()` bytes of the stream's buffer, from the beginning of
// the buffer whatever the stream's position, as one final binary frame (masked with a fresh random
// key on the connecting side) and queues it; the write starts once the handlers that are ready have
// run, and takes every frame queued by then in one piece. Frames queued while a write is out leave
// in the next one. Messages queued before the connection opens leave, in order, once it is open.
// Pings are answered with pongs through the same queue.
//
// Receiving: each read takes in as much as has arrived; every whole frame in it is handled at once.
// A message (in one frame or in fragments) reaches the service's read callback as a stream
// positioned at 2 (after the opcode); the stream is reused for the next message. A message that
// does not fit the 65535-byte cache closes the connection with status 1009 ("message too big:
// 65535") and reports ERR_WebsocketMessageTooBig once the peer has answered the close (or after a
// few seconds). A frame that breaks the protocol is answered with a close of status 1002 (1007 for
// a text message that is not UTF-8) and ends the channel with ERR_WebsocketRecvError. A close from
// the peer is answered with its status, then reported as ERR_WebsocketPeerReset.
//
// Errors: the first failure ends the channel: it is removed from its service, then the service's
// error callback gets the code (ERR_WebsocketConnectError, ERR_WebsocketSendError,
// ERR_WebsocketPeerReset for a close from the peer, ERR_WebsocketMessageTooBig,
// ERR_WebsocketRecvError, ERR_PacketParserError when the reader throws).
//
// Disposal closes the socket, which cancels the pending operations; the loops then see the channel
// disposed and end without reporting anything. Channels are shared objects: a pending operation holds
// its channel, so a channel removed from inside a callback stays valid until its operations end.
// Service thread only: every completion runs inside the service's `Update` (or `Poll`).

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/AChannel.h"
#include "net/MemoryStream.h"
#include "net/WsFraming.h"

namespace ET {

class WService;

class WChannel final : public AChannel, public std::enable_shared_from_this<WChannel> {
public:
    // The size of the receive cache: the longest message a channel accepts.
    static constexpr size_t CacheSize = 65535;

    // The connecting form. Nothing happens until `Start`.
    WChannel(int64_t id, std::string connectUrl, WService& service);
    // The accepting form, over a connected socket. Nothing happens until `Start`.
    WChannel(int64_t id, boost::asio::ip::tcp::socket socket, WService& service);
    ~WChannel() override;

    // Connecting form: posts the connect to the service's synchronisation context, for its next
    // update. Accepting form: starts the upgrade. Once only (InvalidOperationException after).
    void Start();
    // Queues the first `stream.Length()` bytes of the stream's buffer as one message and, when
    // connected, has the send loop write it with the others queued until then. A disposed or closing
    // channel sends nothing. A message that would take the
    // bytes waiting to be sent past the limit is not queued: the channel fails with
    // ERR_SocketCantSend instead.
    void Send(MemoryStream& stream);
    void Dispose() override;

    // The most payload bytes the queue (and the write that is out) may hold; a peer that never reads
    // would otherwise make it grow without end.
    static constexpr size_t DefaultSendQueueLimit = 16u << 20;
    void SetSendQueueLimit(size_t bytes) { sendQueueLimit = bytes; }
    [[nodiscard]] size_t SendQueueLimit() const { return sendQueueLimit; }
    // Accepted channels only: a peer that sends nothing for half of this is pinged, and one that
    // still sends nothing (not even the pong) by the end of it fails the channel with
    // ERR_WebsocketRecvError. Zero turns the check off. Set before `Start`.
    static constexpr std::chrono::milliseconds DefaultIdleTimeout{300000};
    void SetIdleTimeout(std::chrono::milliseconds timeout) { idleTimeout = timeout; }
    // Payload bytes waiting to be sent, those of the write that is out included.
    [[nodiscard]] size_t QueuedBytes() const { return queuedBytes; }

    // Disposes the channel and destroys its connection: for a service that goes away while a caller
    // still holds the channel. Not from inside one of the channel's own handlers.
    void ReleaseConnection();

    [[nodiscard]] bool IsConnected() const { return isConnected; }
    // A write is out or about to start.
    [[nodiscard]] bool IsSending() const { return isSending; }
    // Messages waiting to be sent (those of the write that is out are not counted).
    [[nodiscard]] size_t QueueCount() const { return pendingCount; }
    [[nodiscard]] const std::string& ConnectUrl() const { return connectUrl; }

    WService& Service;

private:
    struct Connection;
    enum class Closing : uint8_t {
        No,            // open both ways
        AwaitingPeer,  // our close frame is queued or out; reading on until the peer's close comes
        Ending,        // a last close frame is queued; the channel fails once it is out
    };

    // Connecting, in its steps: parse and resolve, TCP connect, TLS handshake, web-socket handshake.
    void ConnectAsync();
    void OnResolved(const boost::system::error_code& error);
    void OnTcpConnected(const boost::system::error_code& error);
    void OnTlsHandshake(const boost::system::error_code& error);
    void OnHandshake(const boost::system::error_code& error);
    void ConnectFailed(const std::string& reason);
    void OnUpgraded(const boost::system::error_code& error);
    // The upgrade is done: takes the bytes that came after it and starts both loops.
    void OnOpen();

    // Writes what is queued now (`StartSend`) or once the handlers that are ready have run
    // (`ScheduleSend`), so that the messages sent meanwhile leave in the same write.
    void StartSend();
    void ScheduleSend();
    void WriteNext();
    void OnSent(const boost::system::error_code& error);
    // Appends one frame to the queue, masked with a fresh key on the connecting side.
    void QueueFrame(WsFraming::Opcode op, std::span<const uint8_t> payload);
    [[nodiscard]] WsFraming::MaskKey NextKey();

    void StartRecv();
    void RecvNext();
    void OnRecv(const boost::system::error_code& error, size_t count);
    // Handles every whole frame that has arrived; false when reading must stop.
    bool ProcessInput();
    bool OnDataFrame(const WsFraming::FrameHeader& header, const uint8_t* payload);
    bool OnControlFrame(const WsFraming::FrameHeader& header, const uint8_t* payload);
    void CompactInput();
    void CloseTooBig();
    // Answers with a close of `code` (1002: protocol error) and fails once it is out.
    void FailProtocol(const char* why, uint16_t code = 1002);
    void QueueClose(uint16_t code, std::string_view reason);
    void ArmCloseTimer();
    void ArmIdleTimer();
    void OnIdleTick();

    void OnRead(MemoryStream& stream);
    void OnError(int32_t error);

    const std::string connectUrl;
    // Empty only after ReleaseConnection.
    std::unique_ptr<Connection> connection;

    // Sending: whole frames waiting to be written, and the frames being written. Bytes and counts
    // are of the messages' payloads (what `Send` was given), not of the frames.
    std::vector<uint8_t> pending;
    std::vector<uint8_t> writing;
    size_t pendingCount = 0;
    size_t pendingBytes = 0;
    size_t writingBytes = 0;
    bool pendingHasClose = false;
    bool pendingHasPong = false;
    bool writingHasClose = false;
    size_t queuedBytes = 0;
    size_t sendQueueLimit = DefaultSendQueueLimit;
    bool isSending = false;
    bool isConnected = false;
    bool started = false;
    // Random bytes for masking keys, drawn in blocks.
    std::array<uint8_t, 256> keys{};
    size_t keysUsed = keys.size();

    // The idle check of accepted channels: something arrived since the last tick, a ping is out.
    std::chrono::milliseconds idleTimeout{0};
    bool heard = false;
    bool pinged = false;

    Closing closing = Closing::No;
    int32_t closeError = 0;

    // Receiving: bytes read and not yet handled (`input`, from `inputBegin` to `inputEnd`), payload
    // bytes of a frame to pass over, and the cache of the fragmented message being read.
    std::unique_ptr<uint8_t[]> input;
    size_t inputBegin = 0;
    size_t inputEnd = 0;
    uint64_t skip = 0;
    bool inMessage = false;
    bool textMessage = false;
    std::unique_ptr<uint8_t[]> cache;
    size_t received = 0;
    MemoryStream recvStream;
};

}  // namespace ET
