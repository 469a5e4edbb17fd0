/*
 * Connects the generic stream service to sproto channels. Both Send forms meet in the byte-span
 * one, which finds the channel and lets it do the framing. The factory methods decide the channel
 * type for connecting and accepted sockets alike.
 */
#include "net/SService.h"

#include "net/ErrorCore.h"

namespace ET {

SService::SService(ET::ThreadSynchronizationContext& context)
    : StreamService(context, ET::ServiceType::Sproto) {}

SService::SService(ET::ThreadSynchronizationContext& context, const IPEndPoint& address)
    : StreamService(context, address, ET::ServiceType::Sproto) {}

void SService::Send(int64_t channelId, int64_t, MemoryStream& stream) {
    // Remaining leaves the position alone, so the caller's stream is unchanged and can be sent to
    // another channel too.
    Send(channelId, stream.Remaining());
}

void SService::Send(int64_t channelId, std::span<const uint8_t> bytes) {
    // A send that ends the channel (its queue limit) returns at once, so a borrowed pointer serves.
    auto* channel = static_cast<SChannel*>(FindChannel(channelId));
    // A missing channel is reported and the payload dropped.
    if (!channel) {
        ReportChannelNotFound(channelId);
        return;
    }
    channel->Send(bytes);
}

// The unchecked cast in Send holds only while both factories create SChannel.
std::shared_ptr<StreamChannel> SService::CreateConnectChannel(int64_t id, const IPEndPoint& address) {
    return std::make_shared<SChannel>(id, address, *this);
}

std::shared_ptr<StreamChannel> SService::CreateAcceptChannel(int64_t id,
                                                             boost::asio::ip::tcp::socket socket) {
    return std::make_shared<SChannel>(id, std::move(socket), *this);
}

}  // namespace ET
