#pragma once
// The reliable-datagram service: one UDP socket, one KChannel per peer, bound to each other by the
// SYN / ACK / FIN handshake of KcpProtocalType.h, and the KCP conversation inside MSG datagrams.
//
// All the work happens in `Update`, on the service's thread, in this order: receive every datagram
// waiting on the socket and route it by the connection number it names, run the channel updates
// that have come due, update the channels that asked for it in this pass (after a send or a
// receive), and drop stale handshakes. Sockets are non-blocking; `Poll` (AService) waits until a
// datagram is readable, for hosts and tests that wait between frames.
//
// Service time (`TimeNow`) is the client clock (TimeInfo, so the manual clock in tests) less the
// clock at construction, as an unsigned 32-bit millisecond count, which wraps 49.7 days after the
// service was made. Nothing compares two service times with `<`: a span is their unsigned
// difference (`Elapsed`), and a scheduled time is placed relative to now (a due time is never more
// than 2^31 ms ahead) on the 64-bit count behind `TimeNow`, where the update heap keeps its order.
//
// The client form (no address) binds any IPv4 address and a system-chosen port. A SYN is not
// answered, so no channel is ever accepted from the network: the accepting end of the handshake
// lives in KcpListener.
//
// Limits on what a peer may cause: a split header may announce at most `MaxSplitTotal` bytes
// (default 16 MiB); more is refused as the read error ERR_KcpReadNotSame, so a peer cannot make the
// client allocate without bound. A send fails the channel with ERR_KcpWaitSendSizeTooLarge when the
// KCP waiting-send count (segments not yet acknowledged or not yet sent) exceeds `MaxWaitSend`.
//
// Callbacks may send, remove channels or dispose the service; they must not destroy the service
// object itself. Failures thrown by a callback are logged and the pass goes on.

#include <boost/asio/ip/udp.hpp>

#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/AService.h"
#include "net/KChannel.h"

namespace ET {

class KService final : public AService {
public:
    // Bound to `address`, with 64 MiB socket buffers.
    KService(ET::ThreadSynchronizationContext& context, const IPEndPoint& address,
             ET::ServiceType serviceType);
    // Bound to any IPv4 address and a system-chosen port: the client form, with the system's
    // default socket buffers unless `UseLargeSocketBuffers` asks for more.
    KService(ET::ThreadSynchronizationContext& context, ET::ServiceType serviceType);
    ~KService() override;

    // Makes sure a connecting channel with `id` exists, to `address` ("1.2.3.4:5000"). Its
    // connection number is the low 32 bits of `id` (see CreateConnectChannelId). A failure (a
    // malformed address, a connection number already in use) is logged, and no channel is made.
    void Get(int64_t id, const std::string& address) override;
    // The channel, or null. A caller may keep it: once the channel ends it stays disposed (its
    // send does nothing) for as long as the caller holds it, even past the service.
    [[nodiscard]] std::shared_ptr<KChannel> Get(int64_t id) const;
    [[nodiscard]] std::shared_ptr<KChannel> GetByLocalConn(uint32_t localConn) const;
    [[nodiscard]] size_t ChannelCount() const { return idChannels.size(); }

    // The channel's Send; nothing when no channel has that id.
    void Send(int64_t channelId, int64_t actorId, MemoryStream& stream) override;
    // Raises NotImplementedException.
    void Send(int64_t channelId, std::span<const uint8_t> bytes) override;
    // Points the channel at a new peer address; nothing when no channel has that id.
    void ChangeAddress(int64_t id, const IPEndPoint& address);
    void Remove(int64_t id) override;
    // Sends FIN (localConn, remoteConn, error) to `address`, `times` times.
    void Disconnect(uint32_t localConn, uint32_t remoteConn, int32_t error, const IPEndPoint& address,
                    int times);
    void Update() override;
    void Dispose() override;

    [[nodiscard]] uint32_t TimeNow() const;
    // The milliseconds from service time `since` to `now`, across the wrap.
    [[nodiscard]] static uint32_t Elapsed(uint32_t now, uint32_t since) { return now - since; }
    // Where the socket is bound (its port when it was given port 0).
    [[nodiscard]] IPEndPoint LocalAddress() const;
    // Schedules a channel update: time 0 in the current pass, otherwise once `TimeNow` reaches `time`.
    void AddToUpdateNextTime(uint32_t time, int64_t id);
    // Asks for the 64 MiB send and receive buffers of the address form in the client form too, at
    // any time. The system's default receive buffer (net.core.rmem_default on Linux, 104 to 208 KiB)
    // overflows when a peer sends a whole window at once (the outer type's 256 segments, or the inner type's
    // larger windows), and KCP then has to resend what the socket dropped. The system caps the request at its
    // own limit (net.core.rmem_max and wmem_max on Linux). Returns the receive buffer size the system
    // granted, 0 once the service is disposed.
    int UseLargeSocketBuffers();
    // The socket's receive buffer size as the system reports it; 0 once the service is disposed.
    [[nodiscard]] int ReceiveBufferSize() const;

    // The library's output callback: hands a datagram of `kcp` to its channel, logging a failure.
    void KcpOutput(const Kcp::ControlBlock* kcp, const uint8_t* bytes, int count);
    // The channel of every live control block of this service. A channel removes its entry when it
    // releases its control block; the entry is weak, and the output holds the channel for the call,
    // so a failure that removes the channel from inside the output does not free it under the call.
    tsl::robin_map<const Kcp::ControlBlock*, std::weak_ptr<KChannel>> KcpPtrChannels;

    // Settings (see the header comment).
    int32_t MaxSplitTotal = 16 * 1024 * 1024;
    int MaxWaitSend = 1048576;

private:
    void Open(const IPEndPoint& address, bool largeBuffers);
    void AskForLargeBuffers();
    void Recv();
    void HandleDatagram(size_t length);
    void TimerOut();
    void UpdateChannels();
    void RemoveConnectTimeoutChannels();
    void WaitReadable();

    // Milliseconds since construction, unwrapped: the keys of the update heap.
    [[nodiscard]] int64_t Clock() const;

    struct Due {
        int64_t time;
        int64_t id;
        bool operator>(const Due& other) const { return time > other.time; }
    };

    int64_t startTime = 0;
    std::optional<boost::asio::ip::udp::socket> socket;
    bool waitingReadable = false;
    tsl::robin_map<int64_t, std::shared_ptr<KChannel>> idChannels;
    tsl::robin_map<uint32_t, std::shared_ptr<KChannel>> localConnChannels;
    // Channels waiting for the handshake to complete on the accepting side, by the peer's number.
    tsl::robin_map<uint32_t, std::shared_ptr<KChannel>> waitConnectChannels;
    // Receive buffer, and scratch for FIN.
    std::array<uint8_t, 8192> cache{};
    // Source of the last received datagram.
    boost::asio::ip::udp::endpoint ipEndPoint;
    tsl::robin_set<int64_t> updateChannels;
    // Scheduled channel updates, earliest first (a binary heap: no allocation in steady state).
    std::vector<Due> timeId;
    int64_t minTime = 0;
    std::vector<int64_t> updateScratch;
    std::vector<uint32_t> waitRemoveChannels;
};

}  // namespace ET
