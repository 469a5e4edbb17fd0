/*
 * Runs KCP conversations over one non-blocking UDP socket. In each Update a datagram lands in
 * cache, HandleDatagram finds its channel by local connection number, and the channel handles it.
 * Channels book their next turn through AddToUpdateNextTime, which files the id in the
 * updateChannels set or, for a later time, in the timeId heap; TimerOut moves due ids from heap to
 * set, and UpdateChannels empties the set. idChannels and localConnChannels hold the same channels
 * under two keys, so Get adds to both and Remove erases from both.
 */
#include "net/KService.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>

#include <algorithm>
#include <exception>
#include <functional>

#include "net/ErrorCore.h"
#include "net/KcpProtocalType.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"
#include "runtime/services/TimeInfo.h"

namespace ET {

namespace asio = boost::asio;
using asio::ip::udp;

KService::KService(ET::ThreadSynchronizationContext& context, const IPEndPoint& address,
                   ET::ServiceType serviceType)
    : AService(context, serviceType) {
    Open(address, true);
}

KService::KService(ET::ThreadSynchronizationContext& context, ET::ServiceType serviceType)
    : AService(context, serviceType) {
    Open(IPEndPoint(asio::ip::address_v4::any(), 0), false);
}

// Disposed here, while the members it walks still exist; a call from the base destructor could no
// longer reach this override.
KService::~KService() {
    Dispose();
}

void KService::Open(const IPEndPoint& address, bool largeBuffers) {
    auto endpoint = address.Udp();
    socket.emplace(IoContext());
    socket->open(endpoint.protocol());
    if (largeBuffers) AskForLargeBuffers();
    // Lets an IPv6 socket take IPv4 peers as well, as mapped addresses. The option has to be set
    // before bind.
    if (endpoint.protocol() == udp::v6()) socket->set_option(asio::ip::v6_only(false));
    socket->bind(endpoint);
    // Recv reads until the socket reports would_block; on a blocking socket it would hang the pass
    // there.
    socket->non_blocking(true);
    startTime = TimeInfo::Instance().ClientNow();
    timeId.reserve(64);
    updateScratch.reserve(64);
    WaitReadable();
}

int64_t KService::Clock() const {
    return TimeInfo::Instance().ClientNow() - startTime;
}

void KService::AskForLargeBuffers() {
    // The kernel caps these at its own limits; a refusal is not fatal.
    boost::system::error_code ignored;
    socket->set_option(asio::socket_base::send_buffer_size(0x4000000), ignored);
    socket->set_option(asio::socket_base::receive_buffer_size(0x4000000), ignored);
}

int KService::UseLargeSocketBuffers() {
    if (!socket || !socket->is_open()) return 0;
    AskForLargeBuffers();
    return ReceiveBufferSize();
}

int KService::ReceiveBufferSize() const {
    if (!socket || !socket->is_open()) return 0;
    asio::socket_base::receive_buffer_size size;
    boost::system::error_code error;
    socket->get_option(size, error);
    return error ? 0 : size.value();
}

uint32_t KService::TimeNow() const {
    return static_cast<uint32_t>(Clock());
}

IPEndPoint KService::LocalAddress() const {
    if (!socket || !socket->is_open()) return {};
    boost::system::error_code error;
    auto local = socket->local_endpoint(error);
    return error ? IPEndPoint() : IPEndPoint(local);
}

// An id that already exists returns at once, without comparing the address, so a second call with
// another address keeps the first. A disposed service raises to the caller, while failures inside
// the try are logged and go no further.
void KService::Get(int64_t id, const std::string& address) {
    if (IsDisposed()) throw InvalidOperationException("the service is disposed");
    if (idChannels.contains(id)) return;
    std::shared_ptr<KChannel> channel;
    try {
        // Two ids can share their low half: 0x500000007 and 7 both give connection number 7.
        // Without the check below, the second channel would replace the first in
        // localConnChannels, and the first would get no more datagrams.
        auto localConn = static_cast<uint32_t>(id);
        if (localConnChannels.contains(localConn))
            throw ArgumentException(fmt::format("connection number {0} is in use", localConn));
        channel = KChannel::Connecting(id, localConn, *socket, IPEndPoint::Parse(address), address, *this);
        // In the maps before the first SYN, so that a failing send removes it again.
        idChannels[id] = channel;
        localConnChannels[localConn] = channel;
        channel->Connect();
    } catch (const std::exception& e) {
        Log::Error("kservice get error: {0}\n{1}", id, Log::ExceptionText(e));
    }
}

std::shared_ptr<KChannel> KService::Get(int64_t id) const {
    auto it = idChannels.find(id);
    return it == idChannels.end() ? nullptr : it->second;
}

std::shared_ptr<KChannel> KService::GetByLocalConn(uint32_t localConn) const {
    auto it = localConnChannels.find(localConn);
    return it == localConnChannels.end() ? nullptr : it->second;
}

void KService::Send(int64_t channelId, int64_t actorId, MemoryStream& stream) {
    auto it = idChannels.find(channelId);
    if (it == idChannels.end()) return;
    auto channel = it->second;  // a failing send removes the channel from the map
    channel->Send(actorId, stream);
}

void KService::Send(int64_t, std::span<const uint8_t>) {
    throw NotImplementedException("KService does not send byte payloads");
}

void KService::ChangeAddress(int64_t id, const IPEndPoint& address) {
    auto channel = Get(id);
    if (!channel) return;
    Log::Info("channel change address: {0} {1}", id, address);
    channel->RemoteAddress = address;
}

void KService::Remove(int64_t id) {
    auto it = idChannels.find(id);
    if (it == idChannels.end()) return;
    auto channel = it->second;
    Log::Info("kservice remove channel: {0} {1} {2}", id, channel->LocalConn, channel->RemoteConn);
    // Erased before Dispose, so a nested Remove of the same id stops at the lookup. The local
    // `channel` keeps the object alive until Dispose returns.
    idChannels.erase(it);
    auto local = localConnChannels.find(channel->LocalConn);
    if (local != localConnChannels.end() && local->second == channel) localConnChannels.erase(local);
    auto waiting = waitConnectChannels.find(channel->RemoteConn);
    if (waiting != waitConnectChannels.end() && waiting->second &&
        waiting->second->LocalConn == channel->LocalConn)
        waitConnectChannels.erase(waiting);
    channel->Dispose();
}

void KService::Disconnect(uint32_t localConn, uint32_t remoteConn, int32_t error, const IPEndPoint& address,
                          int times) {
    if (socket && socket->is_open()) {
        // The FIN is written over the receive buffer. A handler must have taken what it needs out
        // of cache before it gets here, as the MSG case of HandleDatagram does with its two
        // numbers.
        size_t length = KcpDatagram::WriteFin(cache.data(), localConn, remoteConn, error);
        for (int i = 0; i < times; ++i) {
            boost::system::error_code failure;
            socket->send_to(asio::buffer(cache.data(), length), address.Udp(), 0, failure);
            if (failure && failure != asio::error::would_block) {
                Log::Error("Disconnect error {0} {1} {2} {3} {4}", localConn, remoteConn, address, error,
                           failure.message());
                break;
            }
        }
    }
    Log::Info("channel send fin: {0} {1} {2} {3}", localConn, remoteConn, address, error);
}

// A callback may dispose the service midway. Dispose empties the containers and closes the socket,
// so the remaining steps find nothing to do.
void KService::Update() {
    if (IsDisposed()) return;
    PollIo();
    Recv();
    TimerOut();
    UpdateChannels();
    RemoveConnectTimeoutChannels();
    WaitReadable();
}

void KService::WaitReadable() {
    // Only so that `Poll` can sleep until a datagram comes; the datagram itself is read by `Recv`.
    if (waitingReadable || !socket || !socket->is_open()) return;
    // Keeps one wait outstanding; without the flag each pass would queue another handler. A
    // cancelled wait clears it too, so a new one can be armed.
    waitingReadable = true;
    socket->async_wait(udp::socket::wait_read,
                       [this](const boost::system::error_code&) { waitingReadable = false; });
}

void KService::Recv() {
    // Checked again for each datagram, since handling one may dispose the service and close the
    // socket.
    while (socket && socket->is_open() && !IsDisposed()) {
        boost::system::error_code error;
        size_t length = socket->receive_from(asio::buffer(cache), ipEndPoint, 0, error);
        if (error == asio::error::would_block || error == asio::error::try_again) return;
        if (error) {
            // A connection reset or refused report from an earlier send: nothing to read.
            if (error == asio::error::connection_refused || error == asio::error::connection_reset) continue;
            Log::Error("kservice recv error: {0}", error.message());
            return;
        }
        // UDP allows empty datagrams. cache[0] would then still hold the kind byte of an earlier
        // one.
        if (length < 1) continue;
        try {
            HandleDatagram(length);
        } catch (const std::exception& e) {
            Log::Error(e);
        }
    }
}

// A datagram opens with a kind byte, then two 32-bit numbers at offsets 1 and 5: the sender's own
// first, the receiver's second, so the first is the remote one here. A FIN adds an error code at
// offset 9.
void KService::HandleDatagram(size_t length) {
    switch (static_cast<KcpProtocalType>(cache[0])) {
        case KcpProtocalType::ACK: {
            if (length != KcpDatagram::HandshakeLength) return;
            uint32_t remoteConn = KcpDatagram::ReadUInt32(&cache[1]);
            uint32_t localConn = KcpDatagram::ReadUInt32(&cache[5]);
            auto it = localConnChannels.find(localConn);
            if (it == localConnChannels.end()) return;
            auto channel = it->second;
            // A connected channel keeps its peer: an ACK naming another one (stale or forged) would
            // otherwise tie the conversation to a number its KCP does not speak for.
            if (channel->IsConnected) return;
            Log::Info("kservice ack: {0} {1} {2}", channel->Id, remoteConn, localConn);
            channel->RemoteConn = remoteConn;
            channel->HandleConnnect();
            return;
        }
        case KcpProtocalType::FIN: {
            if (length != KcpDatagram::FinLength) return;
            uint32_t remoteConn = KcpDatagram::ReadUInt32(&cache[1]);
            uint32_t localConn = KcpDatagram::ReadUInt32(&cache[5]);
            auto error = static_cast<int32_t>(KcpDatagram::ReadUInt32(&cache[9]));
            auto it = localConnChannels.find(localConn);
            if (it == localConnChannels.end()) return;
            auto channel = it->second;
            if (channel->RemoteConn != remoteConn) return;
            Log::Info("kservice recv fin: {0} {1} {2} {3}", channel->Id, localConn, remoteConn, error);
            channel->OnError(ErrorCore::ERR_PeerDisconnect);
            return;
        }
        case KcpProtocalType::MSG: {
            if (length < KcpDatagram::HandshakeLength) return;
            uint32_t remoteConn = KcpDatagram::ReadUInt32(&cache[1]);
            uint32_t localConn = KcpDatagram::ReadUInt32(&cache[5]);
            auto it = localConnChannels.find(localConn);
            if (it == localConnChannels.end()) {
                // Tells the sender that its peer is gone, with the numbers turned round: a MSG
                // from 90 to 7 is answered by a FIN from 7 to 90. An unmatched FIN gets no reply,
                // otherwise two ends without channels could answer each other forever.
                Disconnect(localConn, remoteConn, ErrorCore::ERR_KcpNotFoundChannel, IPEndPoint(ipEndPoint),
                           1);
                return;
            }
            auto channel = it->second;
            if (channel->RemoteConn != remoteConn) return;
            channel->HandleRecv(cache.data(), KcpDatagram::MsgHeaderLength,
                                length - KcpDatagram::MsgHeaderLength);
            return;
        }
        default:
            return;  // SYN is not answered; unknown kinds are dropped
    }
}

void KService::AddToUpdateNextTime(uint32_t time, int64_t id) {
    if (time == 0) {
        updateChannels.insert(id);
        return;
    }
    // `time` is at most 2^31 ms away from now, ahead or (a late update) behind.
    int64_t now = Clock();
    // The unsigned difference read as signed gives the distance from now in either direction,
    // across the 32-bit wrap. With now at 4294967300 its low half is 4: time 24 is 20 ahead, so
    // due is 4294967320, while time 4294967290 is 10 behind, so due is 4294967290 and the next
    // TimerOut takes it.
    int64_t due = now + static_cast<int32_t>(time - static_cast<uint32_t>(now));
    timeId.push_back({due, id});
    // std::greater turns the standard max-heap round, so the front is the earliest entry; TimerOut
    // must pop with the same comparison. An id may sit here several times, and entries due
    // together collapse in the set.
    std::push_heap(timeId.begin(), timeId.end(), std::greater<>());
    // An emptied heap leaves minTime at its last value, hence the size test: with 500 left over, a
    // first entry due at 900 must set 900.
    if (due < minTime || timeId.size() == 1) minTime = due;
}

void KService::TimerOut() {
    if (timeId.empty()) return;
    int64_t now = Clock();
    if (now < minTime) return;
    while (!timeId.empty() && timeId.front().time <= now) {
        updateChannels.insert(timeId.front().id);
        std::pop_heap(timeId.begin(), timeId.end(), std::greater<>());
        timeId.pop_back();
    }
    if (!timeId.empty()) minTime = timeId.front().time;
}

void KService::UpdateChannels() {
    // Walk a snapshot: an update may send (scheduling more updates) or remove channels; what is
    // scheduled during the walk runs in the next pass.
    updateScratch.assign(updateChannels.begin(), updateChannels.end());
    // Cleared before the walk; a clear afterwards would drop the ids that updates add on the way.
    updateChannels.clear();
    for (int64_t id : updateScratch) {
        if (IsDisposed()) break;
        // Remove leaves scheduled ids in the set and the heap, so an id may have no channel by
        // now.
        auto it = idChannels.find(id);
        if (it == idChannels.end()) continue;
        auto channel = it->second;
        if (channel->IsDisposed()) continue;
        try {
            channel->Update();
        } catch (const std::exception& e) {
            Log::Error(e);
        }
    }
    updateScratch.clear();
}

void KService::RemoveConnectTimeoutChannels() {
    waitRemoveChannels.clear();
    uint32_t now = TimeNow();
    for (const auto& [remoteConn, channel] : waitConnectChannels) {
        if (!channel) {
            Log::Error("RemoveConnectTimeoutChannels not found kchannel: {0}", remoteConn);
            waitRemoveChannels.push_back(remoteConn);
            continue;
        }
        if (channel->IsConnected || Elapsed(now, channel->CreateTime) > 10000)
            waitRemoveChannels.push_back(remoteConn);
    }
    for (uint32_t remoteConn : waitRemoveChannels)
        waitConnectChannels.erase(remoteConn);
}

void KService::KcpOutput(const Kcp::ControlBlock* kcp, const uint8_t* bytes, int count) {
    auto it = KcpPtrChannels.find(kcp);
    if (it == KcpPtrChannels.end()) return;
    std::shared_ptr<KChannel> channel = it->second.lock();
    if (!channel) return;
    try {
        channel->Output(bytes, count);
    } catch (const std::exception& e) {
        Log::Error(e);
    }
}

void KService::Dispose() {
    if (IsDisposed()) return;
    // Comes first, so that the service already counts as disposed while its channels end: a nested
    // Dispose returns, and a request for a new channel raises.
    AService::Dispose();
    std::vector<int64_t> ids;
    ids.reserve(idChannels.size());
    for (const auto& [id, channel] : idChannels)
        ids.push_back(id);
    for (int64_t id : ids)
        Remove(id);
    waitConnectChannels.clear();
    KcpPtrChannels.clear();
    updateChannels.clear();
    timeId.clear();
    // Closed after the channels, since Disconnect sends nothing on a closed socket and a FIN asked
    // for during their removal must still go out.
    if (socket) {
        boost::system::error_code ignored;
        socket->close(ignored);
    }
}

}  // namespace ET
