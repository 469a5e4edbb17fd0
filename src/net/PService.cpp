/*
 * Binds the generic stream service to Pomelo-framed channels. The two factory methods supply the
 * channels for outgoing and accepted connections, and the stream form of Send looks one up by id
 * and passes the packet on. Framing and the size check are left to the channel.
 */
#include "net/PService.h"

#include "net/ErrorCore.h"
#include "runtime/core/Exceptions.h"

namespace ET {

PService::PService(ET::ThreadSynchronizationContext& context)
    : StreamService(context, ET::ServiceType::Polome) {}

PService::PService(ET::ThreadSynchronizationContext& context, const IPEndPoint& address)
    : StreamService(context, address, ET::ServiceType::Polome) {}

void PService::Send(int64_t channelId, int64_t actorId, MemoryStream& stream) {
    // A send that ends the channel (its queue limit) returns at once, so a borrowed pointer serves.
    auto* channel = static_cast<PChannel*>(FindChannel(channelId));
    // For an unknown id the packet is dropped once the id has been reported.
    if (!channel) {
        ReportChannelNotFound(channelId);
        return;
    }
    // Only the low byte survives the cast: an actorId of 260 (0x104) is sent as type 4.
    channel->Send(static_cast<uint8_t>(actorId), stream);
}

void PService::Send(int64_t, std::span<const uint8_t>) {
    throw NotSupportedException("Specified method is not supported.");
}

// Send casts to PChannel unchecked, so this method and CreateAcceptChannel must create nothing
// else.
std::shared_ptr<StreamChannel> PService::CreateConnectChannel(int64_t id, const IPEndPoint& address) {
    return std::make_shared<PChannel>(id, address, *this);
}

std::shared_ptr<StreamChannel> PService::CreateAcceptChannel(int64_t id,
                                                             boost::asio::ip::tcp::socket socket) {
    return std::make_shared<PChannel>(id, std::move(socket), *this);
}

}  // namespace ET
