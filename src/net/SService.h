#pragma once
// The stream-socket service of the sproto framing. Both Send forms end in the channel's payload send:
// `Send(channelId, actorId, stream)` sends the bytes from the stream's position to its end (the
// actor id is not used). Received payloads go to ReadByteBufferCallback. See StreamService.h and
// AService.h for the rest.

#include "net/SChannel.h"
#include "net/StreamService.h"

namespace ET {

class SService final : public StreamService {
public:
    explicit SService(ET::ThreadSynchronizationContext& context);
    SService(ET::ThreadSynchronizationContext& context, const IPEndPoint& address);

    void Send(int64_t channelId, int64_t actorId, MemoryStream& stream) override;
    void Send(int64_t channelId, std::span<const uint8_t> bytes) override;

    // The channel with `id`, or null; see StreamService::GetChannel.
    [[nodiscard]] std::shared_ptr<SChannel> Get(int64_t id) const {
        return std::static_pointer_cast<SChannel>(GetChannel(id));
    }
    using StreamService::Get;

protected:
    std::shared_ptr<StreamChannel> CreateConnectChannel(int64_t id, const IPEndPoint& address) override;
    std::shared_ptr<StreamChannel> CreateAcceptChannel(int64_t id,
                                                       boost::asio::ip::tcp::socket socket) override;
};

}  // namespace ET
