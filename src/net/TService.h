#pragma once
// The stream-socket service of the outer and inner framings. The connecting form is made with a
// synchronisation context and a service type; the listening form also with the address to listen
// on. Channels are created with GetOrCreate / Get, packets sent with Send(channelId, actorId,
// stream); the byte-payload Send is not implemented for these framings. See StreamService.h and
// AService.h for the rest of the contract.

#include "net/StreamService.h"
#include "net/TChannel.h"

namespace ET {

class TService final : public StreamService {
public:
    TService(ET::ThreadSynchronizationContext& context, ET::ServiceType serviceType);
    TService(ET::ThreadSynchronizationContext& context, const IPEndPoint& address,
             ET::ServiceType serviceType);

    using AService::Send;
    void Send(int64_t channelId, int64_t actorId, MemoryStream& stream) override;
    // Raises NotImplementedException.
    void Send(int64_t channelId, std::span<const uint8_t> bytes) override;

    // The channel with `id`, or null; see StreamService::GetChannel.
    [[nodiscard]] std::shared_ptr<TChannel> Get(int64_t id) const {
        return std::static_pointer_cast<TChannel>(GetChannel(id));
    }
    using StreamService::Get;

protected:
    std::shared_ptr<StreamChannel> CreateConnectChannel(int64_t id, const IPEndPoint& address) override;
    std::shared_ptr<StreamChannel> CreateAcceptChannel(int64_t id,
                                                       boost::asio::ip::tcp::socket socket) override;
};

}  // namespace ET
