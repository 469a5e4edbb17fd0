#include "net/StreamChannel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <exception>

#include "net/ErrorCore.h"
#include "net/StreamService.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"

namespace ET {

namespace asio = boost::asio;
using asio::ip::tcp;

StreamChannel::StreamChannel(int64_t id, const IPEndPoint& address, StreamService& service)
    : AChannel(id, ET::ChannelType::Connect), Service(service), socket(service.IoContext()) {
    RemoteAddress = address;
}

StreamChannel::StreamChannel(int64_t id, tcp::socket connected, StreamService& service)
    : AChannel(id, ET::ChannelType::Accept), Service(service), socket(std::move(connected)) {
    boost::system::error_code error;
    auto remote = socket.remote_endpoint(error);
    if (!error) RemoteAddress = IPEndPoint(remote);
    socket.set_option(tcp::no_delay(true), error);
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
    socket.open(endpoint.protocol(), error);
    if (!error) socket.set_option(tcp::no_delay(true), error);
    if (!error && endpoint.protocol() == tcp::v6()) socket.set_option(asio::ip::v6_only(false), error);
    if (error) {
        // Reported like a failed connect: from the service's next poll, not from inside Get.
        asio::post(socket.get_executor(),
                   [self = shared_from_this(), error] { self->OnConnectComplete(error); });
        return;
    }
    socket.async_connect(endpoint, [self = shared_from_this()](const boost::system::error_code& e) {
        self->OnConnectComplete(e);
    });
}

void StreamChannel::OnConnectComplete(const boost::system::error_code& error) {
    if (IsDisposed()) return;
    if (error) {
        OnSocketError(error);
        return;
    }
    isConnected = true;
    StartRecv();
    if (sendBuffer.Length() > 0) StartSend();
}

void StreamChannel::StartRecv() {
    if (IsDisposed()) return;
    uint8_t* free = recvBuffer.Last() + recvBuffer.LastIndex;
    size_t size = CircularBuffer::ChunkSize - recvBuffer.LastIndex;
    socket.async_read_some(asio::buffer(free, size),
                           [self = shared_from_this()](const boost::system::error_code& e, size_t n) {
                               self->OnRecvComplete(e, n);
                           });
}

void StreamChannel::OnRecvComplete(const boost::system::error_code& error, size_t count) {
    if (IsDisposed()) return;
    if (error) {
        OnSocketError(error);
        return;
    }
    if (count == 0) {
        OnError(ErrorCore::ERR_PeerDisconnect);
        return;
    }
    try {
        recvBuffer.CommitWrite(count);
        HandleRecv(count);
    } catch (const std::exception& e) {
        Log::Error("tchannel error: {0}\n{1}", Id, Log::ExceptionText(e));
        OnError(ErrorCore::ERR_TChannelRecvError);
        return;
    }
    StartRecv();
}

void StreamChannel::CheckNotDisposed() const {
    if (IsDisposed()) throw InvalidOperationException("TChannel已经被Dispose, 不能发送消息");
}

void StreamChannel::QueueSend(std::span<const uint8_t> header, std::span<const uint8_t> body) {
    sendBuffer.Write(header);
    sendBuffer.Write(body);
    if (!isSending) Service.NeedStartSend.insert(Id);
}

void StreamChannel::StartSend() {
    if (IsDisposed() || !isConnected || isSending) return;
    isSending = true;
    SendNext();
}

void StreamChannel::SendNext() {
    int64_t length = sendBuffer.Length();
    if (length == 0) {
        isSending = false;
        return;
    }
    size_t size = std::min<size_t>(CircularBuffer::ChunkSize - sendBuffer.FirstIndex, length);
    socket.async_write_some(asio::buffer(sendBuffer.First() + sendBuffer.FirstIndex, size),
                            [self = shared_from_this()](const boost::system::error_code& e, size_t n) {
                                self->OnSendComplete(e, n);
                            });
}

void StreamChannel::OnSendComplete(const boost::system::error_code& error, size_t count) {
    if (IsDisposed()) return;
    if (error) {
        OnSocketError(error);
        return;
    }
    if (count == 0) {
        OnError(ErrorCore::ERR_PeerDisconnect);
        return;
    }
    sendBuffer.CommitRead(count);
    SendNext();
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
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace ET
