#pragma once
// Base of every network service: a service owns the channels of one service type (framing) and
// reports what happens on them through the callbacks the game code installs:
//   AcceptCallback(channel id, remote address)       a connection was accepted
//   ErrorCallback(channel id, error code)            a channel failed and was already removed
//   ReadCallback(channel id, stream)                 a packet arrived (outer, inner, Pomelo)
//   ReadByteBufferCallback(channel id, bytes)        a packet arrived (sproto)
// The stream or bytes handed to a reader are reused for the channel's next packet: a reader that
// keeps a packet moves it out.
//
// Threads: a service and its channels are used from one thread, the thread of the synchronisation
// context the service was given. Socket I/O goes through the service's Asio `io_context`, which only
// that thread polls (from `Update`, or `Poll` while waiting), so every completion is handled there
// and nothing is locked. Callbacks may send, remove channels or dispose the service; they must not
// destroy the service object itself.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <tsl/robin_set.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "net/IPEndPoint.h"
#include "net/MemoryStream.h"
#include "net/Packet.h"

namespace ET {

class ThreadSynchronizationContext;

class AService {
public:
    AService(ET::ThreadSynchronizationContext& context, ET::ServiceType serviceType);
    virtual ~AService();
    AService(const AService&) = delete;
    AService& operator=(const AService&) = delete;

    const ET::ServiceType ServiceType;
    ET::ThreadSynchronizationContext* const ThreadSynchronizationContext;

    std::function<void(int64_t channelId, const IPEndPoint& remoteAddress)> AcceptCallback;
    std::function<void(int64_t channelId, int32_t error)> ErrorCallback;
    std::function<void(int64_t channelId, MemoryStream& stream)> ReadCallback;
    std::function<void(int64_t channelId, std::vector<uint8_t>& bytes)> ReadByteBufferCallback;

    // A connecting channel's id: the counter (from 2147483647, counting down) in the upper 32 bits,
    // `localConn` in the lower.
    int64_t CreateConnectChannelId(uint32_t localConn);
    // An accepted channel's id: the counter (from 1, counting up) in the upper 32 bits, `localConn`
    // in the lower.
    int64_t CreateAcceptChannelId(uint32_t localConn);
    // A random 32-bit connection number with bit 30 set.
    static uint32_t CreateRandomLocalConn();

    // Makes sure a channel with `id` exists, creating a connecting channel to `address` when none
    // does. The address text is the transport's (an IP address with a port for the socket services).
    virtual void Get(int64_t id, const std::string& address) = 0;
    // Queues a packet on the channel; a missing channel is reported as
    // ERR_SendMessageNotFoundTChannel through `OnError` (see `ReportChannelNotFound`).
    virtual void Send(int64_t channelId, int64_t actorId, MemoryStream& stream) = 0;
    virtual void Send(int64_t channelId, std::span<const uint8_t> bytes) = 0;
    // Once per frame, on the service's thread.
    virtual void Update() = 0;
    // Removes and disposes the channel; nothing when there is none.
    virtual void Remove(int64_t id) = 0;
    // Closes every socket and disposes every channel; the service accepts nothing afterwards.
    virtual void Dispose();
    [[nodiscard]] bool IsDisposed() const { return disposed; }

    void OnRead(int64_t channelId, MemoryStream& stream) {
        if (ReadCallback) ReadCallback(channelId, stream);
    }
    void OnRead(int64_t channelId, std::vector<uint8_t>& bytes);
    // Removes the channel, then tells the game code through `ErrorCallback`.
    void OnError(int64_t channelId, int32_t error);
    void OnAccept(int64_t channelId, const IPEndPoint& address);

    // Waits up to `timeout` for socket completions and handles those that are ready, as `Update`
    // does (without starting sends). For hosts and tests that wait between frames instead of spinning.
    size_t Poll(std::chrono::milliseconds timeout);
    [[nodiscard]] boost::asio::io_context& IoContext() { return ioContext; }

protected:
    // Handles every completion that is ready, after the error reports deferred to this update; does
    // nothing when called from inside a handler. A poll whose `BeforePoll` handled reads leaves the
    // reactor out when the poll before it did not, so a completion found by the reactor may wait one
    // poll longer while a channel streams.
    size_t PollIo();
    // Runs at the start of every poll, before the ready completions are collected; returns the
    // number of completions it handled itself.
    virtual size_t BeforePoll() { return 0; }

    // Reports ERR_SendMessageNotFoundTChannel for a send to `channelId`, which has no channel, at
    // once through `OnError`. An error callback that sends to the same id again from inside that
    // report would recurse without end, so a report for an id whose report is still running is
    // deferred to the next update instead (one for any number of such sends).
    void ReportChannelNotFound(int64_t channelId);

    bool disposed = false;

private:
    void ReportDeferredErrors();

    int64_t connectIdGenerater = 2147483647;
    int64_t acceptIdGenerater = 1;
    bool polling = false;
    // The last `PollIo` handled reads at its start and left out the reactor pass.
    bool reactorPassSkipped = false;
    // Ids whose missing-channel report is running, and those whose nested report waits for the
    // next update.
    tsl::robin_set<int64_t> reportingNotFound;
    tsl::robin_set<int64_t> deferredNotFound;

    // Declared first among the I/O members, so sockets of derived services go before it.
    boost::asio::io_context ioContext;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
};

}  // namespace ET
