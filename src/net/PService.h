#pragma once
// The stream-socket service of the Pomelo framing. `Send(channelId, actorId, stream)` sends the
// stream's bytes as a packet whose type is the low byte of `actorId` (a PomeloPacketType); the
// byte-payload Send is not supported. See StreamService.h and AService.h for the rest.

#include "net/PChannel.h"
#include "net/StreamService.h"

namespace ET {

class PService final : public StreamService {
public:
    explicit PService(ET::ThreadSynchronizationContext& context);
    PService(ET::ThreadSynchronizationContext& context, const IPEndPoint& address);

    using AService::Send;
    void Send(int64_t channelId, int64_t actorId, MemoryStream& stream) override;
    // Raises NotSupportedException.
    void Send(int64_t channelId, std::span<const uint8_t> bytes) override;

    // The channel with `id`, or null; see StreamService::GetChannel.
    [[nodiscard]] std::shared_ptr<PChannel> Get(int64_t id) const {
        return std::static_pointer_cast<PChannel>(GetChannel(id));
    }
    using StreamService::Get;

protected:
    std::shared_ptr<StreamChannel> CreateConnectChannel(int64_t id, const IPEndPoint& address) override;
    std::shared_ptr<StreamChannel> CreateAcceptChannel(int64_t id,
                                                       boost::asio::ip::tcp::socket socket) override;
};

}  // namespace ET
