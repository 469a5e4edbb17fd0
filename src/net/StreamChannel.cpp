#include "net/StreamChannel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <array>
#include <exception>

#include "net/ErrorCore.h"
#include "net/StreamService.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"

namespace ET {

namespace asio = boost::asio;
using asio::ip::tcp;

StreamChannel::StreamChannel(int64_t id, const IPEndPoint& address, StreamService& service)
    : AChannel(id, ET::ChannelType::Connect),
      Service(service),
      socket(std::in_place, service.IoContext().get_executor()) {
    RemoteAddress = address;
}

StreamChannel::StreamChannel(int64_t id, tcp::socket connected, StreamService& service)
    : AChannel(id, ET::ChannelType::Accept),
      Service(service),
      socket(std::in_place, service.IoContext().get_executor()) {
    boost::system::error_code error;
    auto protocol = connected.local_endpoint(error).protocol();
    if (!error) socket->assign(protocol, connected.release(error), error);
    auto remote = socket->remote_endpoint(error);
    if (!error) RemoteAddress = IPEndPoint(remote);
    socket->set_option(tcp::no_delay(true), error);
    socket->non_blocking(true, error);
    isConnected = true;
}

StreamChannel::~StreamChannel() = default;

void StreamChannel::Start() {
    if (IsDisposed()) return;
    if (ChannelType == ET::ChannelType::Accept) {
        StartRecv();
        return;
    }
    auto endpoint = RemoteAddress.Tcp();
    boost::system::error_code error;
    socket->open(endpoint.protocol(), error);
    if (!error) socket->set_option(tcp::no_delay(true), error);
    if (!error && endpoint.protocol() == tcp::v6()) socket->set_option(asio::ip::v6_only(false), error);
    if (error) {
        // Reported like a failed connect: from the service's next poll, not from inside Get.
        asio::post(socket->get_executor(),
                   [self = shared_from_this(), error] { self->OnConnectComplete(error); });
        return;
    }
    socket->async_connect(endpoint, [self = shared_from_this()](const boost::system::error_code& e) {
        self->OnConnectComplete(e);
    });
}

void StreamChannel::OnConnectComplete(const boost::system::error_code& error) {
    if (IsDisposed()) return;
    if (error) {
        OnSocketError(error);
        return;
    }
    boost::system::error_code ignored;
    socket->non_blocking(true, ignored);
    isConnected = true;
    auto self = shared_from_this();
    StartRecv();
    if (sendBuffer.Length() > 0) StartSend();
}

std::array<boost::asio::mutable_buffer, StreamChannel::IoChunks> StreamChannel::RecvBuffers() {
    // The free space of the last chunk, then whole spare chunks: one read takes what a burst brought
    // instead of one chunk at a time.
    recvBuffer.Reserve(IoChunks - 1);
    std::array<asio::mutable_buffer, IoChunks> buffers;
    buffers[0] = asio::buffer(recvBuffer.Last() + recvBuffer.LastIndex,
                              CircularBuffer::ChunkSize - recvBuffer.LastIndex);
    for (size_t i = 1; i < IoChunks; ++i)
        buffers[i] = asio::buffer(recvBuffer.Spare(i - 1), CircularBuffer::ChunkSize);
    return buffers;
}

size_t StreamChannel::StartRecv() {
    // Reads that find bytes are handled at once. A read shorter than the room offered has drained
    // the socket: the next read is tried at the service's next poll, when the peer has usually sent
    // more, without a reactor pass. A read that finds nothing leaves the socket to the reactor. After
    // a few full reads in a row the loop yields, so that a peer that never pauses cannot hold the
    // thread.
    for (size_t reads = 0; reads < MaxReadsAtOnce; ++reads) {
        if (IsDisposed()) return reads;
        auto buffers = RecvBuffers();
        boost::system::error_code error;
        size_t count = socket->read_some(buffers, error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            WaitRecv();
            return reads;
        }
        if (!OnRecvComplete(error, count)) return reads + 1;
        if (count < asio::buffer_size(buffers)) {
            Service.RecvLater(shared_from_this());
            return reads + 1;
        }
    }
    asio::post(socket->get_executor(), [self = shared_from_this()] { self->StartRecv(); });
    return MaxReadsAtOnce;
}

size_t StreamChannel::ResumeRecv() {
    return StartRecv();
}

void StreamChannel::WaitRecv() {
    // A readiness wait, not a reactor read: the socket was just found empty, and the reactor would
    // try a read at once before it waits.
    socket->async_wait(Socket::wait_read, [self = shared_from_this()](const boost::system::error_code& e) {
        if (self->IsDisposed()) return;
        if (e) {
            self->OnSocketError(e);
            return;
        }
        self->StartRecv();
    });
}

bool StreamChannel::OnRecvComplete(const boost::system::error_code& error, size_t count) {
    if (IsDisposed()) return false;
    if (error) {
        OnSocketError(error);
        return false;
    }
    if (count == 0) {
        OnError(ErrorCore::ERR_PeerDisconnect);
        return false;
    }
    try {
        recvBuffer.CommitWrite(count);
        HandleRecv(count);
    } catch (const std::exception& e) {
        Log::Error("tchannel error: {0}\n{1}", Id, Log::ExceptionText(e));
        OnError(ErrorCore::ERR_TChannelRecvError);
        return false;
    }
    return !IsDisposed();
}

void StreamChannel::ThrowDisposed() {
    throw InvalidOperationException("TChannel已经被Dispose, 不能发送消息");
}

void StreamChannel::FailOverLimit(size_t bytes) {
    // A peer that never reads would otherwise grow the buffer without end.
    Log::Error("send queue over its limit: {0} {1} + {2} > {3}", Id, sendBuffer.Length(), bytes,
               sendQueueLimit);
    OnError(ErrorCore::ERR_SocketCantSend);
}

void StreamChannel::ReleaseSocket() {
    Dispose();
    socket.reset();
}

void StreamChannel::ScheduleSend() {
    Service.NeedStartSend.insert(Id);
    sendScheduled = true;
}

void StreamChannel::StartSend() {
    sendScheduled = false;
    if (IsDisposed() || !isConnected || isSending) return;
    isSending = true;
    SendNext();
}

void StreamChannel::SendNext() {
    // Writes that the socket takes are handled at once; only a full socket waits for the reactor.
    while (!IsDisposed()) {
        int64_t length = sendBuffer.Length();
        if (length == 0) {
            isSending = false;
            return;
        }
        // From `FirstIndex` of the first chunk on through the following chunks, up to the end of the
        // data.
        std::array<asio::const_buffer, IoChunks> buffers;
        size_t used = 0;
        size_t offset = sendBuffer.FirstIndex;
        for (size_t i = 0; i < IoChunks && length > 0; ++i) {
            size_t size = std::min<size_t>(CircularBuffer::ChunkSize - offset, length);
            buffers[used++] = asio::buffer(sendBuffer.Chunk(i) + offset, size);
            length -= static_cast<int64_t>(size);
            offset = 0;
        }
        boost::system::error_code error;
        size_t count = socket->write_some(std::span<const asio::const_buffer>(buffers.data(), used), error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            socket->async_wait(Socket::wait_write,
                               [self = shared_from_this()](const boost::system::error_code& e) {
                                   if (self->IsDisposed()) return;
                                   if (e) {
                                       self->OnSocketError(e);
                                       return;
                                   }
                                   self->SendNext();
                               });
            return;
        }
        if (error) {
            OnSocketError(error);
            return;
        }
        if (count == 0) {
            OnError(ErrorCore::ERR_PeerDisconnect);
            return;
        }
        sendBuffer.CommitRead(count);
    }
}

void StreamChannel::OnSocketError(const boost::system::error_code& error) {
    // An orderly close by the peer is the end of the stream, not a socket failure.
    if (error == asio::error::eof) {
        OnError(ErrorCore::ERR_PeerDisconnect);
        return;
    }
    OnError(error.value());
}

void StreamChannel::OnError(int32_t error) {
    if (IsDisposed()) return;
    Error = error;
    Log::Info("{0} OnError: {1} {2}", LogName(), Id, error);
    auto keep = shared_from_this();
    Service.OnError(Id, error);
}

void StreamChannel::Dispose() {
    if (IsDisposed()) return;
    Log::Info("channel dispose: {0} {1}", Id, RemoteAddress);
    Id = 0;
    isSending = false;
    boost::system::error_code ignored;
    socket->shutdown(Socket::shutdown_both, ignored);
    socket->close(ignored);
}

}  // namespace ET
