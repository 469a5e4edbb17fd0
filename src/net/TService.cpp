/*
 * Binds the stream service to TChannel: both factory methods below create nothing else, which is
 * what lets Send downcast the channel it finds by id without a run-time check.
 */
#include "net/TService.h"

#include "net/ErrorCore.h"
#include "runtime/core/Exceptions.h"

namespace ET {

TService::TService(ET::ThreadSynchronizationContext& context, ET::ServiceType serviceType)
    : StreamService(context, serviceType) {}

TService::TService(ET::ThreadSynchronizationContext& context, const IPEndPoint& address,
                   ET::ServiceType serviceType)
    : StreamService(context, address, serviceType) {}

void TService::Send(int64_t channelId, int64_t actorId, MemoryStream& stream) {
    // A send that ends the channel (its queue limit) returns at once, so a borrowed pointer serves.
    auto* channel = static_cast<TChannel*>(FindChannel(channelId));
    if (!channel) {
        // An unknown id is reported, not thrown, and the packet is dropped.
        ReportChannelNotFound(channelId);
        return;
    }
    // Size errors raised while framing pass through to the caller; with inner framing the caller's
    // stream is also modified, as actorId overwrites its first 8 bytes.
    channel->Send(actorId, stream);
}

void TService::Send(int64_t, std::span<const uint8_t>) {
    throw NotImplementedException("The method or operation is not implemented.");
}

std::shared_ptr<StreamChannel> TService::CreateConnectChannel(int64_t id, const IPEndPoint& address) {
    return std::make_shared<TChannel>(id, address, *this);
}

std::shared_ptr<StreamChannel> TService::CreateAcceptChannel(int64_t id,
                                                             boost::asio::ip::tcp::socket socket) {
    // An asio socket cannot be copied, so it is moved on into the channel.
    return std::make_shared<TChannel>(id, std::move(socket), *this);
}

}  // namespace ET
