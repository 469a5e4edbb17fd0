/*
 * Moves packets between the service and one KCP conversation. Outgoing, Send checks a packet and
 * either queues it or passes it to KcpSend, which cuts it into KCP messages; the control block
 * later emits segments through the service's output map into Output, which writes the datagram.
 * Incoming, HandleRecv feeds KCP, rebuilds whole messages and passes them up through OnRead.
 * Update drives both the handshake retries and the KCP clock, and each step books its next run
 * with AddToUpdateNextTime. Socket failures and reader callbacks can dispose the channel in the
 * middle of a call, so methods hold a shared_ptr to themselves and test IsDisposed again
 * afterwards.
 */
#include "net/KChannel.h"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <cstring>
#include <limits>

#include "net/ErrorCore.h"
#include "net/KService.h"
#include "net/KcpProtocalType.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"

namespace ET {

namespace asio = boost::asio;

namespace {

// A split piece larger than this is not kept for the next split message.
constexpr size_t RetainedSplitCapacity = 1024 * 1024;

// Whether the KCP message that `stream` becomes (from its position; for the inner type with
// `actorId` in the buffer's first 8 bytes) is 8 bytes whose first 32-bit integer is 0: what the
// receiver takes for a split header, whatever follows.
bool ReadsAsSplitHeader(const MemoryStream& stream, int64_t actorId, bool inner) {
    // The subtraction is unsigned, so the position must not lie past the end; Send rejects such
    // streams before it asks.
    size_t position = stream.Position();
    if (stream.Length() - position != KcpDatagram::SplitHeaderLength) return false;
    // The inner actor id is not in the buffer yet, because KcpSend writes it on departure, so its
    // bytes are computed here. With position 0 and a length of 8, actor id 1 gives a first byte of
    // 1 and passes, while 4294967296 (2 to the 32nd) has four zero low bytes and reads as a
    // header.
    for (size_t i = position; i < position + 4; ++i) {
        uint8_t byte = inner && i < 8 ? static_cast<uint8_t>(static_cast<uint64_t>(actorId) >> (8 * i))
                                      : stream.GetBuffer()[i];
        if (byte != 0) return false;
    }
    return true;
}

}  // namespace

// RemoteConn stays 0 and no KCP block exists yet: the conversation needs the peer's number, so
// HandleConnnect creates it.
KChannel::KChannel(Token, int64_t id, uint32_t localConn, asio::ip::udp::socket& socket,
                   const IPEndPoint& remoteEndPoint, std::string realAddress, KService& kService)
    : AChannel(id, ET::ChannelType::Connect),
      LocalConn(localConn),
      RealAddress(std::move(realAddress)),
      service(&kService),
      socket(&socket) {
    RemoteAddress = remoteEndPoint;
    Log::Info("channel create: {0} {1} {2} {3}", id, LocalConn, RemoteAddress, static_cast<int>(ChannelType));
    lastRecvTime = TimeNow();
    // The connect time-out counts from this value, which later attempts leave alone; lastRecvTime
    // is refreshed by every Connect and could not serve for it.
    CreateTime = lastRecvTime;
}

// Sets fields only. Accepting finishes the work, since weak_from_this yields nothing while the
// constructor runs.
KChannel::KChannel(Token, int64_t id, uint32_t localConn, uint32_t remoteConn, asio::ip::udp::socket& socket,
                   const IPEndPoint& remoteEndPoint, KService& kService)
    : AChannel(id, ET::ChannelType::Accept),
      LocalConn(localConn),
      RemoteConn(remoteConn),
      RealAddress(remoteEndPoint.ToString()),
      service(&kService),
      socket(&socket) {
    RemoteAddress = remoteEndPoint;
}

std::shared_ptr<KChannel> KChannel::Connecting(int64_t id, uint32_t localConn, asio::ip::udp::socket& socket,
                                               const IPEndPoint& remoteEndPoint, std::string realAddress,
                                               KService& kService) {
    return std::make_shared<KChannel>(Token(), id, localConn, socket, remoteEndPoint, std::move(realAddress),
                                      kService);
}

std::shared_ptr<KChannel> KChannel::Accepting(int64_t id, uint32_t localConn, uint32_t remoteConn,
                                              asio::ip::udp::socket& socket, const IPEndPoint& remoteEndPoint,
                                              KService& kService) {
    auto channel =
        std::make_shared<KChannel>(Token(), id, localConn, remoteConn, socket, remoteEndPoint, kService);
    // After construction: the output map holds the channel weakly, which needs its shared_ptr.
    channel->CreateKcp();
    channel->lastRecvTime = channel->TimeNow();
    channel->CreateTime = channel->lastRecvTime;
    Log::Info("channel create: {0} {1} {2} {3} {4}", id, localConn, remoteConn, remoteEndPoint,
              static_cast<int>(channel->ChannelType));
    return channel;
}

// Callers must have ruled out disposal first, because Dispose sets the service pointer to null.
uint32_t KChannel::TimeNow() const {
    return service->TimeNow();
}

// Builds the conversation under RemoteConn, so that number must be set beforehand. The block's
// address becomes its key in the service's map, which means the block has to stay in place until
// Dispose erases the entry.
void KChannel::CreateKcp() {
    kcp.emplace(RemoteConn);
    const Kcp::ControlBlock* block = &*kcp;
    service->KcpPtrChannels[block] = weak_from_this();
    // Each end runs its conversation under the peer's number while the segments it receives carry
    // its own; the service has already matched that number to this channel.
    kcp->SetAcceptAnyConv(true);
    // The callback captures the service and the block's address rather than a shared_ptr to the
    // channel, which would form a cycle: the channel owns the block, and the block owns the
    // callback.
    kcp->SetOutput(
        [owner = service, block](const uint8_t* data, int size) { owner->KcpOutput(block, data, size); });
    // Both types share the same timing and differ in window and MTU. An MTU raised here must still
    // leave room for the MSG header in the 2048-byte sendCache, or Output throws.
    switch (service->ServiceType) {
        case ServiceType::Outer:
            kcp->NoDelay(1, 10, 2, 1);
            kcp->WndSize(256, 256);
            kcp->SetMtu(470);
            kcp->SetMinRto(30);
            break;
        case ServiceType::Inner:
            kcp->NoDelay(1, 10, 2, 1);
            kcp->WndSize(65535, 65535);
            kcp->SetMtu(1400);
            kcp->SetMinRto(30);
            break;
        default:
            break;
    }
}

void KChannel::Connect() {
    if (IsDisposed()) return;
    try {
        lastRecvTime = TimeNow();
        size_t length =
            KcpDatagram::WriteHandshake(sendCache.data(), KcpProtocalType::SYN, LocalConn, RemoteConn);
        boost::system::error_code error;
        socket->send_to(asio::buffer(sendCache.data(), length), RemoteAddress.Udp(), 0, error);
        // A full socket buffer loses this SYN like the network would; the next one goes in 300 ms.
        if (error && error != asio::error::would_block) throw boost::system::system_error(error);
        boost::system::error_code ignored;
        auto local = socket->local_endpoint(ignored);
        Log::Info("kchannel connect {0} {1} {2} {3} {4}", Id, LocalConn, RemoteConn, RealAddress,
                  IPEndPoint(local));
        // This closes the retry loop: Update runs at that time and, while still unconnected, calls
        // Connect again until the time-out ends it.
        service->AddToUpdateNextTime(TimeNow() + 300, Id);
    } catch (const std::exception& e) {
        Log::Error(e);
        OnError(ErrorCore::ERR_SocketCantSend);
    }
}

// A repeated acknowledgement returns at the first line; otherwise CreateKcp would replace a
// conversation already in use.
void KChannel::HandleConnnect() {
    if (IsConnected || IsDisposed()) return;
    auto self = shared_from_this();
    CreateKcp();
    Log::Info("channel connected: {0} {1} {2} {3}", Id, LocalConn, RemoteConn, RemoteAddress);
    // Set before the queue is drained, because Output discards whatever KCP emits while the
    // channel is unconnected.
    IsConnected = true;
    lastRecvTime = TimeNow();
    while (!sendBuffer.empty() && !IsDisposed()) {
        // The packet is moved out of the queue before it is sent, so a Dispose during the send,
        // which clears sendBuffer, cannot destroy it while in use.
        auto packet = std::move(sendBuffer.front());
        sendBuffer.pop_front();
        KcpSend(packet.first, packet.second);
    }
}

void KChannel::Update() {
    if (IsDisposed()) return;
    uint32_t timeNow = TimeNow();
    if (!IsConnected) {
        // A channel created at 5000 still retries at 15000, where 10000 ms have passed, and fails
        // from 15001 on.
        if (KService::Elapsed(timeNow, CreateTime) >= 10001) {
            Log::Error("kChannel connect timeout: {0} {1} {2} {3} {4} {5}", Id, RemoteConn, timeNow,
                       CreateTime, static_cast<int>(ChannelType), RemoteAddress);
            OnError(ErrorCore::ERR_KcpConnectTimeout);
            return;
        }
        // An accepting channel sends no SYN; it becomes connected when its first MSG reaches
        // HandleRecv.
        if (ChannelType == ET::ChannelType::Connect) Connect();
        return;
    }
    if (!kcp) return;
    // kcp->Update can reach Output, whose failure removes the channel from the service; this
    // reference keeps the channel and its block alive until the call returns.
    auto self = shared_from_this();
    kcp->Update(timeNow);
    if (IsDisposed()) return;  // the output failed and removed the channel
    // Check returns the time at which KCP next has work, so an idle conversation is not polled at
    // a fixed rate.
    service->AddToUpdateNextTime(kcp->Check(timeNow), Id);
}

void KChannel::Send(int64_t actorId, MemoryStream& stream) {
    if (IsDisposed()) return;
    if (stream.Position() >= stream.Length())
        throw ArgumentException("an empty packet cannot be sent: the peer would take it for a reset");
    // Checked here, not when the packet leaves: a packet that waits for the connection must not fail later.
    bool inner = service->ServiceType == ServiceType::Inner;
    if (inner && stream.Length() < 8)
        throw ArgumentException("an inner packet starts with 8 bytes of actor id");
    if (ReadsAsSplitHeader(stream, actorId, inner))
        throw ArgumentException(
            "an 8-byte packet whose first 4 bytes are 0 cannot be sent: the peer would read it as a split "
            "header");
    if (kcp) {
        if (service->ServiceType != ServiceType::Outer && service->ServiceType != ServiceType::Inner)
            throw ArgumentOutOfRangeException(
                fmt::format("service type {0}", static_cast<int>(service->ServiceType)));
        int waitSendSize = kcp->WaitSnd();
        // The backlog is measured before this packet is added: one equal to the limit still
        // passes, and a large packet may then carry it beyond. Exceeding the limit ends the
        // channel instead of just refusing the packet.
        if (waitSendSize > service->MaxWaitSend) {
            Log::Error("kcp wait snd too large: {0}: {1} {2} {3}", waitSendSize, Id, LocalConn, RemoteConn);
            OnError(ErrorCore::ERR_KcpWaitSendSizeTooLarge);
            return;
        }
    }
    if (IsConnected) {
        KcpSend(actorId, stream);
        return;
    }
    // The actor id is kept beside the copy because KcpSend writes it into the bytes only when the
    // packet leaves.
    sendBuffer.emplace_back(actorId, MemoryStream(stream));
}

void KChannel::KcpSend(int64_t actorId, MemoryStream& stream) {
    if (IsDisposed() || !kcp) return;
    size_t position = stream.Position();
    size_t n = stream.Length() - position;
    if (service->ServiceType == ServiceType::Inner) {
        if (stream.Length() < 8) throw ArgumentException("an inner packet starts with 8 bytes of actor id");
        auto id = static_cast<uint64_t>(actorId);
        // Low byte first: actor id 258 becomes 2, 1, then six zeros. The bytes go to the start of
        // the buffer whatever the stream's position, and the caller's own stream is changed when
        // the packet did not have to wait.
        for (int i = 0; i < 8; ++i)
            stream.GetBuffer()[i] = static_cast<uint8_t>(id >> (8 * i));
    }
    const uint8_t* bytes = stream.GetBuffer() + position;
    // A packet of exactly 10000 bytes goes whole. One of 25000 becomes the header (0, 25000) and
    // pieces of 10000, 10000 and 5000. The pieces carry no index: the receiver relies on KCP's
    // ordering, so nothing else may be sent between them.
    if (n > static_cast<size_t>(maxPacketSize)) {
        if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            throw ArgumentOutOfRangeException(fmt::format("packet of {0} bytes", n));
        uint8_t header[KcpDatagram::SplitHeaderLength];
        KcpDatagram::WriteUInt32(header, 0);
        KcpDatagram::WriteUInt32(header + 4, static_cast<uint32_t>(n));
        kcp->Send(header, static_cast<int>(sizeof header));
        for (size_t offset = 0; offset < n; offset += maxPacketSize) {
            size_t piece = std::min(n - offset, static_cast<size_t>(maxPacketSize));
            kcp->Send(bytes + offset, static_cast<int>(piece));
        }
    } else {
        kcp->Send(bytes, static_cast<int>(n));
    }
    // Time 0 is already due, so the new data need not wait for the update time booked earlier.
    service->AddToUpdateNextTime(0, Id);
}

void KChannel::Output(const uint8_t* bytes, int count) {
    // Segments dropped here are not lost for good, since KCP repeats what the peer has not
    // acknowledged.
    if (IsDisposed() || !IsConnected) return;
    if (count == 0) {
        Log::Error("output 0");
        return;
    }
    // Checked outside the try block, so an oversized segment reaches the caller as an exception
    // instead of being reported as a socket error.
    if (count < 0 || static_cast<size_t>(count) + KcpDatagram::MsgHeaderLength > sendCache.size())
        throw ArgumentOutOfRangeException(fmt::format("kcp output of {0} bytes", count));
    try {
        // The datagram is the type byte, this end's connection number from byte 1, then the KCP
        // bytes after the header.
        sendCache[0] = static_cast<uint8_t>(KcpProtocalType::MSG);
        KcpDatagram::WriteUInt32(&sendCache[1], LocalConn);
        std::memcpy(&sendCache[KcpDatagram::MsgHeaderLength], bytes, static_cast<size_t>(count));
        boost::system::error_code error;
        socket->send_to(asio::buffer(sendCache.data(), KcpDatagram::MsgHeaderLength + count),
                        RemoteAddress.Udp(), 0, error);
        // A full socket buffer drops the datagram as the network would; KCP sends it again.
        if (error && error != asio::error::would_block) throw boost::system::system_error(error);
    } catch (const std::exception& e) {
        Log::Error(e);
        OnError(ErrorCore::ERR_SocketCantSend);
    }
}

void KChannel::HandleRecv(const uint8_t* date, size_t offset, size_t length) {
    if (IsDisposed()) return;
    // MSG before the acknowledgement (only a peer that names connection number 0 gets this far):
    // there is no conversation to give it to yet.
    if (!kcp) return;
    auto self = shared_from_this();
    // For an accepting channel this is the moment of connection, and from here on Output lets
    // segments through.
    IsConnected = true;
    kcp->Input(date + offset, length);
    // Asks for an early update so that acknowledgements for this input go out promptly.
    service->AddToUpdateNextTime(0, Id);
    // One datagram can complete several messages, so the loop runs until PeekSize is negative.
    // Disposal is tested each round because a reader may close the channel.
    while (!IsDisposed()) {
        int n = kcp->PeekSize();
        if (n < 0) return;
        // An empty message stands for a reset by the peer, which is why Send refuses empty
        // packets.
        if (n == 0) {
            OnError(10052);
            return;
        }
        if (needReadSplitCount > 0) {
            if (n > needReadSplitCount) {
                // The piece runs past the announced total: it is taken and dropped, never written.
                kcp->Recv(nullptr, n);
                Log::Error("kchannel read error2: {0} {1}", LocalConn, RemoteConn);
                needReadSplitCount = 0;
                OnError(ErrorCore::ERR_KcpReadNotSame);
                return;
            }
            // The write position follows from what is missing: with a total of 25000 and 15000
            // still to come, the next piece lands at 10000.
            size_t at = readMemory->Length() - static_cast<size_t>(needReadSplitCount);
            int count = kcp->Recv(readMemory->GetBuffer() + at, n);
            needReadSplitCount -= count;
            if (count != n) {
                Log::Error("kchannel read error1: {0} {1}", LocalConn, RemoteConn);
                OnError(ErrorCore::ERR_KcpReadNotSame);
                return;
            }
            if (needReadSplitCount > 0) continue;
        } else {
            ms.Resize(static_cast<size_t>(n));
            readMemory = &ms;
            int count = kcp->Recv(ms.GetBuffer(), n);
            if (count != n) return;
            if (n == static_cast<int>(KcpDatagram::SplitHeaderLength) &&
                KcpDatagram::ReadUInt32(ms.GetBuffer()) == 0) {
                // The signed cast turns an announced total above 2147483647 negative, so the lower
                // bound below rejects it. That bound also refuses 10000 itself, since a sender
                // splits only larger packets.
                auto total = static_cast<int32_t>(KcpDatagram::ReadUInt32(ms.GetBuffer() + 4));
                // The upper limit keeps a peer from making us allocate what it announces.
                if (total <= maxPacketSize || total > service->MaxSplitTotal) {
                    Log::Error("kchannel read error3: {0} {1} {2}", total, LocalConn, RemoteConn);
                    OnError(ErrorCore::ERR_KcpReadNotSame);
                    return;
                }
                needReadSplitCount = total;
                if (splitMemory.Capacity() > RetainedSplitCapacity) splitMemory = MemoryStream();
                splitMemory.Resize(static_cast<size_t>(total));
                readMemory = &splitMemory;
                continue;
            }
        }
        switch (service->ServiceType) {
            case ServiceType::Inner:
                readMemory->Position(Packet::MessageIndex);
                break;
            case ServiceType::Outer:
                readMemory->Position(Packet::OpcodeLength);
                break;
            default:
                readMemory->Position(0);
                break;
        }
        lastRecvTime = TimeNow();
        // Cleared before the callback, so no message counts as being read while the reader runs.
        // The stream is lent for the call: its buffer is reused by later messages.
        MemoryStream* packet = readMemory;
        readMemory = nullptr;
        // A reader that throws is logged and the next message still goes up: one left in the
        // conversation would otherwise wait for the next datagram.
        try {
            OnRead(*packet);
        } catch (const std::exception& e) {
            Log::Error(e);
        }
    }
}

void KChannel::OnRead(MemoryStream& stream) {
    if (IsDisposed()) return;
    service->OnRead(Id, stream);
}

// The code is stored before the service removes the channel. Callers must treat the channel as
// ended afterwards and return without touching the service or socket.
void KChannel::OnError(int32_t error) {
    if (IsDisposed()) return;
    Error = error;
    service->OnError(Id, error);
}

void KChannel::Dispose() {
    if (IsDisposed()) return;
    // Remove may drop the last other reference, and the steps after it still use members.
    auto self = shared_from_this();
    Log::Info("channel dispose: {0} {1} {2}", Id, LocalConn, RemoteConn);
    int64_t id = Id;
    // Cleared before the service is called, so a nested Dispose finds the channel already ended;
    // the saved copy tells the service which one to remove.
    Id = 0;
    service->Remove(id);
    if (kcp) {
        service->KcpPtrChannels.erase(&*kcp);
        // The block is released but not destroyed, because Dispose can run inside its own Update
        // by way of Output, and that call still has to return through it.
        kcp->Release();
    }
    sendBuffer.clear();
    socket = nullptr;
    service = nullptr;
}

}  // namespace ET
