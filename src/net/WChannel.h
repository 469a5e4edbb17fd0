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
// Sending: `Send` copies the first `Length()` bytes of the stream's buffer, from the beginning of
// the buffer whatever the stream's position, into the queue; one send loop at a time writes the
// queue out, oldest first, each array as one binary message. Messages queued before the connection
// opens leave, in order, once it is open.
//
// Receiving: one receive loop reads each message fragment by fragment into a 65535-byte cache and
// hands it to the service's read callback as a stream positioned at 2 (after the opcode); the stream
// is reused for the next message. A message that does not fit the cache closes the connection with
// status 1009 and reports ERR_WebsocketMessageTooBig.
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

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "net/AChannel.h"
#include "net/MemoryStream.h"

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
    // Queues the first `stream.Length()` bytes of the stream's buffer as one message, and starts the
    // send loop when connected. A disposed channel sends nothing. A message that would take the
    // bytes waiting to be sent past the limit is not queued: the channel fails with
    // ERR_SocketCantSend instead.
    void Send(MemoryStream& stream);
    void Dispose() override;

    // The most bytes the queue (and the message being written) may hold; a peer that never reads
    // would otherwise make it grow without end.
    static constexpr size_t DefaultSendQueueLimit = 16u << 20;
    void SetSendQueueLimit(size_t bytes) { sendQueueLimit = bytes; }
    [[nodiscard]] size_t SendQueueLimit() const { return sendQueueLimit; }
    // Bytes waiting to be sent, the message being written included.
    [[nodiscard]] size_t QueuedBytes() const { return queuedBytes; }

    // Disposes the channel and destroys its connection: for a service that goes away while a caller
    // still holds the channel. Not from inside one of the channel's own handlers.
    void ReleaseConnection();

    [[nodiscard]] bool IsConnected() const { return isConnected; }
    [[nodiscard]] bool IsSending() const { return isSending; }
    // Messages waiting to be sent (the one being written is not counted).
    [[nodiscard]] size_t QueueCount() const { return queue.size(); }
    [[nodiscard]] const std::string& ConnectUrl() const { return connectUrl; }

    WService& Service;

private:
    struct Connection;

    // Connecting, in its steps: parse and resolve, TCP connect, TLS handshake, web-socket handshake.
    void ConnectAsync();
    void OnResolved(const boost::system::error_code& error);
    void OnTcpConnected(const boost::system::error_code& error);
    void OnTlsHandshake(const boost::system::error_code& error);
    void OnHandshake(const boost::system::error_code& error);
    void ConnectFailed(const std::string& reason);
    void OnUpgraded(const boost::system::error_code& error);

    void StartSend();
    void SendNext();
    void OnSent(const boost::system::error_code& error);

    void StartRecv();
    void RecvNext();
    void OnRecv(const boost::system::error_code& error, size_t count);
    void CloseTooBig();

    void OnRead(MemoryStream& stream);
    void OnError(int32_t error);

    const std::string connectUrl;
    // Empty only after ReleaseConnection.
    std::unique_ptr<Connection> connection;

    // Sending: the queue, the message being written, and arrays kept for reuse.
    std::deque<std::vector<uint8_t>> queue;
    std::vector<uint8_t> sending;
    std::vector<std::vector<uint8_t>> spare;
    size_t queuedBytes = 0;
    size_t sendQueueLimit = DefaultSendQueueLimit;
    bool isSending = false;
    bool isConnected = false;
    bool started = false;

    // Receiving: the cache of the message being read and how much of it has arrived.
    std::unique_ptr<uint8_t[]> cache;
    size_t received = 0;
    MemoryStream recvStream;
};

}  // namespace ET
