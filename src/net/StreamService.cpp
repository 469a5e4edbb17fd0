/*
 * Accepts and opens stream channels, keeps them by id and starts their reads and sends around the
 * service's poll. A channel enters the map before it starts, from an accept or from GetOrCreate,
 * and leaves through Remove or Dispose, which also note it in a weak list that the destructor uses
 * to free sockets. Update polls first and then starts queued sends, so bytes queued by a handler
 * during the poll leave in the same call.
 */
#include "net/StreamService.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include <algorithm>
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
    // No error_code is passed below, so a failed open, bind or listen throws out of the
    // constructor.
    auto endpoint = address.Tcp();
    acceptor.emplace(IoContext());
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    if (endpoint.protocol() == tcp::v6()) acceptor->set_option(asio::ip::v6_only(false));
    acceptor->bind(endpoint);
    acceptor->listen(1000);
    StartAccept();
}

StreamService::~StreamService() {
    Dispose();
    // A channel that a caller still holds outlives the service; its socket must not outlive the
    // io_context it belongs to.
    for (auto& weak : retired) {
        if (auto channel = weak.lock()) channel->ReleaseSocket();
    }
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
    // Closing the acceptor still completes the pending accept, so this handler can run after
    // Dispose.
    if (IsDisposed() || !acceptor || !acceptor->is_open()) return;
    if (error) {
        if (error == asio::error::operation_aborted) return;
        Log::Error("accept error {0}", error.message());
        StartAccept();
        return;
    }
    int64_t id = CreateAcceptChannelId(0);
    auto channel = CreateAcceptChannel(id, std::move(socket));
    // In the map before OnAccept, so the callback can already find or remove the channel by id; if
    // it removes it, Start sees it disposed and returns.
    AddChannel(id, channel);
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
    // A known id keeps its channel, and the address passed in is ignored even when it differs.
    if (idChannels.contains(id)) return;
    auto channel = CreateConnectChannel(id, address);
    AddChannel(id, channel);
    channel->Start();
}

void StreamService::AddChannel(int64_t id, const std::shared_ptr<StreamChannel>& channel) {
    channel->SetSendQueueLimit(sendQueueLimit);
    idChannels[id] = channel;
}

void StreamService::Retire(const std::shared_ptr<StreamChannel>& channel) {
    // Doubling the threshold keeps pruning rare: with 64 entries of which 50 are still alive, the
    // list shrinks to 50 and the next prune waits for 100.
    if (retired.size() >= retiredPruneAt) {
        std::erase_if(retired, [](const std::weak_ptr<StreamChannel>& weak) { return weak.expired(); });
        retiredPruneAt = std::max<size_t>(64, retired.size() * 2);
    }
    retired.push_back(channel);
}

void StreamService::Get(int64_t id, const std::string& address) {
    GetOrCreate(id, IPEndPoint::Parse(address));
}

void StreamService::Update() {
    PollIo();
    // Walk a copy: a send that fails at once reports its error, and the error callback may send.
    startSendScratch.assign(NeedStartSend.begin(), NeedStartSend.end());
    // Cleared before the walk, so an id inserted by a callback during it stays queued for the next
    // Update.
    NeedStartSend.clear();
    for (int64_t id : startSendScratch) {
        auto it = idChannels.find(id);
        if (it == idChannels.end()) continue;
        auto channel = it->second;  // a failing send removes the channel from the map
        channel->StartSend();
    }
    startSendScratch.clear();
}

size_t StreamService::BeforePoll() {
    // ResumeRecv may call RecvLater, which pushes onto needRecv; the swap keeps that from
    // invalidating the loop and leaves the new entry for the next poll. A channel disposed
    // meanwhile reads nothing and adds 0.
    recvScratch.swap(needRecv);
    size_t count = 0;
    for (auto& channel : recvScratch)
        count += channel->ResumeRecv();
    recvScratch.clear();
    return count;
}

void StreamService::Remove(int64_t id) {
    auto it = idChannels.find(id);
    if (it == idChannels.end()) return;
    // Holds the channel through Dispose, since the map may own the last reference.
    auto channel = it->second;
    idChannels.erase(it);
    NeedStartSend.erase(id);
    Retire(channel);
    channel->Dispose();
}

void StreamService::Dispose() {
    if (IsDisposed()) return;
    AService::Dispose();
    if (acceptor) {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    }
    // Moved out so that lookups find no channel while these are disposed.
    auto channels = std::move(idChannels);
    idChannels.clear();
    NeedStartSend.clear();
    needRecv.clear();
    for (auto& [id, channel] : channels) {
        Retire(channel);
        channel->Dispose();
    }
}

}  // namespace ET
