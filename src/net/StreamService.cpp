/*
 * Owns the channels by id and drives them from `Update`, which polls the sockets and then starts
 * the queued sends. Accepted and outgoing connections both enter `idChannels` before their
 * `Start`; `Remove` takes one out and disposes it, `Dispose` does so for all.
 */
#include "net/StreamService.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <exception>

#include "net/ErrorCore.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"

namespace ET {

namespace asio = boost::asio;
using asio::ip::tcp;

StreamService::StreamService(ET::ThreadSynchronizationContext& context, ET::ServiceType serviceType)
    : AService(context, serviceType) {}

StreamService::StreamService(ET::ThreadSynchronizationContext& context, const IPEndPoint& address,
                             ET::ServiceType serviceType)
    : AService(context, serviceType) {
    auto endpoint = address.Tcp();
    acceptor.emplace(IoContext());
    // These calls take no error code, so a failed open, bind or listen throws out of the
    // constructor.
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    if (endpoint.protocol() == tcp::v6()) acceptor->set_option(asio::ip::v6_only(false));
    acceptor->bind(endpoint);
    acceptor->listen(1000);
    StartAccept();
}

StreamService::~StreamService() {
    // Inside a destructor this runs this class's `Dispose`, not an override in a derived class.
    Dispose();
}

IPEndPoint StreamService::ListenAddress() const {
    if (!acceptor || !acceptor->is_open()) return {};
    boost::system::error_code error;
    auto local = acceptor->local_endpoint(error);
    return error ? IPEndPoint() : IPEndPoint(local);
}

void StreamService::StartAccept() {
    acceptor->async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        OnAcceptComplete(error, std::move(socket));
    });
}

void StreamService::OnAcceptComplete(const boost::system::error_code& error, tcp::socket socket) {
    if (IsDisposed() || !acceptor || !acceptor->is_open()) return;
    if (error) {
        // Closing the acceptor aborts the pending accept; after other errors accepting goes on.
        if (error == asio::error::operation_aborted) return;
        Log::Error("accept error {0}", error.message());
        StartAccept();
        return;
    }
    int64_t id = CreateAcceptChannelId(0);
    auto channel = CreateAcceptChannel(id, std::move(socket));
    // Stored before `OnAccept`, so the callback can find or remove the channel. If it removes it,
    // the local pointer keeps it alive and `Start` returns at once.
    idChannels[id] = channel;
    try {
        OnAccept(id, channel->RemoteAddress);
    } catch (const std::exception& e) {
        Log::Error(e);
    }
    channel->Start();
    if (!IsDisposed()) StartAccept();
}

void StreamService::GetOrCreate(int64_t id, const IPEndPoint& address) {
    if (IsDisposed()) throw InvalidOperationException("the service is disposed");
    // An existing channel is kept, even when `address` differs from its own.
    if (idChannels.contains(id)) return;
    auto channel = CreateConnectChannel(id, address);
    idChannels[id] = channel;
    channel->Start();
}

void StreamService::Get(int64_t id, const std::string& address) {
    GetOrCreate(id, IPEndPoint::Parse(address));
}

void StreamService::Update() {
    PollIo();
    // Walk a copy: a send that fails at once reports its error, and the error callback may send.
    startSendScratch.assign(NeedStartSend.begin(), NeedStartSend.end());
    // Cleared before the walk, so an id queued during it waits for the next `Update`.
    NeedStartSend.clear();
    for (int64_t id : startSendScratch) {
        auto it = idChannels.find(id);
        // An error callback earlier in the walk may have removed this channel.
        if (it == idChannels.end()) continue;
        auto channel = it->second;  // a failing send removes the channel from the map
        channel->StartSend();
    }
    startSendScratch.clear();
}

void StreamService::Remove(int64_t id) {
    auto it = idChannels.find(id);
    if (it == idChannels.end()) return;
    auto channel = it->second;
    idChannels.erase(it);
    NeedStartSend.erase(id);
    channel->Dispose();
}

void StreamService::Dispose() {
    if (IsDisposed()) return;
    AService::Dispose();
    if (acceptor) {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    }
    // Moved out first, so the loop walks a map that lookups and removals by id no longer reach.
    auto channels = std::move(idChannels);
    idChannels.clear();
    NeedStartSend.clear();
    for (auto& [id, channel] : channels)
        channel->Dispose();
}

}  // namespace ET
