#pragma once
// The service machinery shared by the stream-socket services (TService, PService, SService): the
// channels by id, the listening socket of the listening form, and the set `NeedStartSend` of channels
// with queued bytes, whose sends `Update` starts once per frame, so that all sends of one frame leave
// as one batch of socket writes.
//
// The listening form binds to its address (IPv4, or IPv6 accepting IPv4 too), with address reuse and
// a backlog of 1000, and accepts until disposed; each accepted connection becomes a channel with the
// id CreateAcceptChannelId(0), reported through OnAccept. Service thread only (see AService.h).

#include <boost/asio/ip/tcp.hpp>

#include <tsl/robin_map.h>
#include <tsl/robin_set.h>

#include <memory>
#include <optional>
#include <vector>

#include "net/AService.h"
#include "net/StreamChannel.h"

namespace ET {

class StreamService : public AService {
public:
    ~StreamService() override;

    // Makes sure a channel with `id` exists: when there is none, a connecting channel to `address`.
    void GetOrCreate(int64_t id, const IPEndPoint& address);
    void Get(int64_t id, const std::string& address) override;
    // The channel with `id`, or null. The caller may keep it: once the channel is removed it stays
    // valid, disposed, and refuses sends.
    [[nodiscard]] std::shared_ptr<StreamChannel> GetChannel(int64_t id) const {
        auto it = idChannels.find(id);
        return it == idChannels.end() ? nullptr : it->second;
    }
    [[nodiscard]] size_t ChannelCount() const { return idChannels.size(); }
    // Where the listening form accepts (its bound port when it was given port 0).
    [[nodiscard]] IPEndPoint ListenAddress() const;

    void Update() override;
    void Remove(int64_t id) override;
    void RemoveChannel(int64_t id) { Remove(id); }
    void Dispose() override;

    // The most bytes a channel made from now on may hold queued for sending (see
    // StreamChannel::SetSendQueueLimit); 16 MiB unless set.
    void SetSendQueueLimit(size_t bytes) { sendQueueLimit = bytes; }
    [[nodiscard]] size_t SendQueueLimit() const { return sendQueueLimit; }

    // Channels with queued bytes whose send is to start at the next `Update`.
    tsl::robin_set<int64_t> NeedStartSend;

    // Has the channel's next read tried at the start of the next poll (see StreamChannel::ResumeRecv).
    void RecvLater(std::shared_ptr<StreamChannel> channel) { needRecv.push_back(std::move(channel)); }

protected:
    StreamService(ET::ThreadSynchronizationContext& context, ET::ServiceType serviceType);
    StreamService(ET::ThreadSynchronizationContext& context, const IPEndPoint& address,
                  ET::ServiceType serviceType);

    // The channel with `id`, or null, for the service's own sends, which do not keep it.
    [[nodiscard]] StreamChannel* FindChannel(int64_t id) const {
        auto it = idChannels.find(id);
        return it == idChannels.end() ? nullptr : it->second.get();
    }

    size_t BeforePoll() override;

    virtual std::shared_ptr<StreamChannel> CreateConnectChannel(int64_t id, const IPEndPoint& address) = 0;
    virtual std::shared_ptr<StreamChannel> CreateAcceptChannel(int64_t id,
                                                               boost::asio::ip::tcp::socket socket) = 0;

private:
    void StartAccept();
    // Adds a new channel to the map, with the service's send-queue limit.
    void AddChannel(int64_t id, const std::shared_ptr<StreamChannel>& channel);
    void Retire(const std::shared_ptr<StreamChannel>& channel);
    void OnAcceptComplete(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);

    tsl::robin_map<int64_t, std::shared_ptr<StreamChannel>> idChannels;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    std::vector<int64_t> startSendScratch;
    std::vector<std::shared_ptr<StreamChannel>> needRecv;
    std::vector<std::shared_ptr<StreamChannel>> recvScratch;
    size_t sendQueueLimit = StreamChannel::DefaultSendQueueLimit;
    // Channels that left the map and may still be held by a caller: their sockets are let go while
    // the service's io_context still exists (see the destructor).
    std::vector<std::weak_ptr<StreamChannel>> retired;
    size_t retiredPruneAt = 64;
};

}  // namespace ET
