#pragma once
// The machinery shared by the stream-socket channels (TChannel, PChannel, SChannel): one TCP
// connection, a receive ring buffer that the socket reads into and the framing parser cuts packets
// out of, and a send ring buffer that framed packets are written into and the socket writes from.
//
// Receiving: each read takes the free space of the receive buffer's last chunk and a few spare
// chunks after it (so a burst costs one system call, not one per chunk); after each read the parser
// runs until it needs more bytes and every packet goes to the service. A read that finds bytes is
// handled at once; after one that drains the socket the next read is tried at once at the start of
// the service's next poll, and only a read that finds nothing leaves the socket to the reactor, which
// starts the loop again when bytes arrive. So a steady stream costs one read a poll and no reactor
// pass. End of stream reports ERR_PeerDisconnect; a socket error reports its (errno) code.
//
// Sending: `Send` only queues bytes and, when the channel is not sending, asks the service to start
// sending at its next `Update`. The send loop then writes until the buffer is empty, each write
// gathering up to `IoChunks` chunks; a write the socket takes at once is handled at once, and only a
// full socket waits for the reactor. Bytes queued before a connecting channel is connected leave once
// it is.
//
// Channels are shared objects: a pending socket operation holds its channel, so a channel removed or
// disposed from a callback stays valid until its operations have ended (they then see it disposed and
// stop). Service thread only.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "net/AChannel.h"
#include "net/CircularBuffer.h"

namespace ET {

class StreamService;

class StreamChannel : public AChannel, public std::enable_shared_from_this<StreamChannel> {
public:
    // The connecting form: opens a socket with no-delay and connects to `address`.
    StreamChannel(int64_t id, const IPEndPoint& address, StreamService& service);
    // The accepting form, over a connected socket.
    StreamChannel(int64_t id, boost::asio::ip::tcp::socket socket, StreamService& service);
    ~StreamChannel() override;

    // Starts the socket work: the connect of a connecting channel, the first read of an accepted one.
    void Start();
    // Starts the send loop when connected and not sending already.
    void StartSend();
    void Dispose() override;
    // Tries the next read at once, leaving the socket to the reactor when it has nothing. The service
    // calls it at the start of its next poll for a channel whose last read drained the socket: by
    // then the peer has usually sent more, and a read at once costs no reactor pass.
    // Returns the number of reads that found bytes or ended the channel.
    size_t ResumeRecv();

    [[nodiscard]] bool IsConnected() const { return isConnected; }
    [[nodiscard]] bool IsSending() const { return isSending; }
    [[nodiscard]] const CircularBuffer& RecvBuffer() const { return recvBuffer; }
    [[nodiscard]] const CircularBuffer& SendBuffer() const { return sendBuffer; }

    // The most chunks one socket read or write spans.
    static constexpr size_t IoChunks = 8;

    // The most bytes the send buffer may hold: a send that would go past it ends the channel with
    // ERR_SocketCantSend (logged as any channel error), since a peer that never reads would
    // otherwise make it grow without end.
    static constexpr size_t DefaultSendQueueLimit = 16u << 20;
    void SetSendQueueLimit(size_t bytes) { sendQueueLimit = bytes; }
    [[nodiscard]] size_t SendQueueLimit() const { return sendQueueLimit; }

    // Disposes the channel and destroys its socket: for a service that goes away while a caller
    // still holds the channel. Not from inside one of the channel's own handlers.
    void ReleaseSocket();

protected:
    // Runs the parser over the receive buffer and hands every packet to the service; `received` is
    // the byte count of the read that just completed. Reports its own failures through `OnError`.
    virtual void HandleRecv(size_t received) = 0;
    // The channel's name in its error log line ("TChannel", "PChannel").
    [[nodiscard]] virtual std::string_view LogName() const { return "TChannel"; }

    // Raises the disposed-channel error when the channel is disposed.
    void CheckNotDisposed() const {
        if (IsDisposed()) ThrowDisposed();
    }
    [[noreturn]] static void ThrowDisposed();
    // Appends a prefix (its bytes as they go on the wire) and the body to the send buffer and
    // schedules the send. Bytes that would take the buffer past its limit are not queued: the
    // channel fails with ERR_SocketCantSend instead, and may be gone on return, so callers return
    // at once.
    template <class Header>
    void QueueSend(const Header& header, std::span<const uint8_t> body) {
        size_t bytes = sizeof header + body.size();
        if (static_cast<size_t>(sendBuffer.Length()) + bytes > sendQueueLimit) [[unlikely]] {
            FailOverLimit(bytes);
            return;
        }
        // A fixed-size prefix is copied inline; only the body goes through memcpy.
        if (bytes < static_cast<size_t>(CircularBuffer::ChunkSize - sendBuffer.LastIndex)) {
            uint8_t* at = sendBuffer.Last() + sendBuffer.LastIndex;
            std::memcpy(at, &header, sizeof header);
            if (!body.empty()) std::memcpy(at + sizeof header, body.data(), body.size());
            sendBuffer.LastIndex += static_cast<int>(bytes);
        } else {
            sendBuffer.Write(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&header), sizeof header));
            sendBuffer.Write(body);
        }
        if (!isSending && !sendScheduled) ScheduleSend();
    }
    void ScheduleSend();
    // Ends the channel because `bytes` more would take the send buffer past its limit.
    void FailOverLimit(size_t bytes);
    // Logs and reports the error to the service, which removes this channel.
    void OnError(int32_t error);

    StreamService& Service;
    CircularBuffer recvBuffer;
    CircularBuffer sendBuffer;

private:
    // Full reads in a row before the receive loop lets other work run.
    static constexpr size_t MaxReadsAtOnce = 16;

    void OnConnectComplete(const boost::system::error_code& error);
    std::array<boost::asio::mutable_buffer, IoChunks> RecvBuffers();
    // Reads until the socket is drained; the number of reads that found bytes or ended the channel.
    size_t StartRecv();
    // Has the reactor start the read loop again when the socket becomes readable.
    void WaitRecv();
    // Handles a read's result; false when the channel is to stop receiving.
    bool OnRecvComplete(const boost::system::error_code& error, size_t count);
    void SendNext();
    void OnSocketError(const boost::system::error_code& error);

    // Empty only after ReleaseSocket.
    // Bound to the io_context's own executor type: no type-erased executor copies per operation.
    using Socket =
        boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
    std::optional<Socket> socket;
    size_t sendQueueLimit = DefaultSendQueueLimit;
    bool isSending = false;
    bool isConnected = false;
    // The id is in the service's NeedStartSend.
    bool sendScheduled = false;
};

}  // namespace ET
