/*
 * Keeps the service's channels in a map by id and carries each from creation to release. A channel
 * comes from `Create` or from an accepted socket, and is configured and stored by `AddChannel`
 * before it is started. Taking a channel out of the map comes before disposing it, so a callback
 * that re-enters the service no longer finds it. `Retire` then remembers it weakly, which lets the
 * destructor destroy the connections of channels that callers still hold.
 */
#include "net/WService.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/context.hpp>

#include <algorithm>

#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"

namespace ET {

namespace asio = boost::asio;
using asio::ip::tcp;

WService::WService(ET::ThreadSynchronizationContext& context) : AService(context, ET::ServiceType::Outer) {}

WService::WService(ET::ThreadSynchronizationContext& context, const IPEndPoint& address) : WService(context) {
    auto endpoint = address.Tcp();
    acceptor.emplace(IoContext());
    acceptor->open(endpoint.protocol());
    acceptor->set_option(tcp::acceptor::reuse_address(true));
    // Clearing v6-only lets an IPv6 wildcard address take IPv4 clients too; the option must be set
    // before `bind`.
    if (endpoint.protocol() == tcp::v6()) acceptor->set_option(asio::ip::v6_only(false));
    acceptor->bind(endpoint);
    acceptor->listen(1000);
    StartAccept();
}

IPEndPoint WService::ListenAddress() const {
    if (!acceptor || !acceptor->is_open()) return {};
    boost::system::error_code error;
    auto local = acceptor->local_endpoint(error);
    return error ? IPEndPoint() : IPEndPoint(local);
}

// One accept is outstanding at a time: the constructor starts the first, and `OnAcceptComplete`
// starts the next.
void WService::StartAccept() {
    acceptor->async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
        OnAcceptComplete(error, std::move(socket));
    });
}

void WService::OnAcceptComplete(const boost::system::error_code& error, tcp::socket socket) {
    // Closing the acceptor still completes the pending accept, so this handler can run after
    // disposal and must not start another.
    if (IsDisposed() || !acceptor || !acceptor->is_open()) return;
    if (error) {
        if (error == asio::error::operation_aborted) return;
        Log::Error("accept error {0}", error.message());
        StartAccept();
        return;
    }
    int64_t id = GetId();
    auto channel = std::make_shared<WChannel>(id, std::move(socket), *this);
    // Storing and configuring come before `Start`, since the idle time-out has to be set by then.
    AddChannel(id, channel);
    channel->Start();
    StartAccept();
}

WService::~WService() {
    // Does nothing after an explicit `Dispose`, but the `retired` list is still there for the loop
    // below.
    Dispose();
    // A channel that a caller still holds outlives the service; its socket and timers must not
    // outlive the io_context they belong to.
    for (auto& weak : retired) {
        if (auto channel = weak.lock()) channel->ReleaseConnection();
    }
}

void WService::AddChannel(int64_t id, const std::shared_ptr<WChannel>& channel) {
    channel->SetSendQueueLimit(sendQueueLimit);
    if (channel->ChannelType == ET::ChannelType::Accept) channel->SetIdleTimeout(idleTimeout);
    channels[id] = channel;
}

void WService::Retire(const std::shared_ptr<WChannel>& channel) {
    // Expired entries are swept only at a threshold, which keeps the cost per call low on average.
    // If 40 of 64 entries are still held, the next sweep comes at 80; if 10 are, at 64 again.
    if (retired.size() >= retiredPruneAt) {
        std::erase_if(retired, [](const std::weak_ptr<WChannel>& weak) { return weak.expired(); });
        retiredPruneAt = std::max<size_t>(64, retired.size() * 2);
    }
    retired.push_back(channel);
}

int64_t WService::GetId() {
    return ++idGenerater;
}

void WService::Get(int64_t id, const std::string& address) {
    if (channels.contains(id)) return;
    Create(address, id);
}

void WService::Create(const std::string& address, int64_t id) {
    if (IsDisposed()) throw InvalidOperationException("the service is disposed");
    if (id == 0) throw ArgumentException("a channel id cannot be 0");
    if (channels.contains(id)) throw DuplicateKeyException::ForKey(id);
    auto channel = std::make_shared<WChannel>(id, address, *this);
    AddChannel(id, channel);
    channel->Start();
}

void WService::Send(int64_t channelId, int64_t, MemoryStream& stream) {
    auto it = channels.find(channelId);
    if (it == channels.end()) return;
    auto channel = it->second;  // a send past the queue limit removes the channel from the map
    channel->Send(stream);
}

void WService::Send(int64_t, std::span<const uint8_t>) {
    throw NotImplementedException("The method or operation is not implemented.");
}

void WService::Update() {
    PollIo();
}

void WService::Remove(int64_t id) {
    auto it = channels.find(id);
    if (it == channels.end()) return;
    // This copy keeps the channel alive after the map drops its own reference.
    auto channel = it->second;
    channels.erase(it);
    Retire(channel);
    channel->Dispose();
}

void WService::Dispose() {
    if (IsDisposed()) return;
    AService::Dispose();
    if (acceptor) {
        boost::system::error_code ignored;
        acceptor->close(ignored);
    }
    // Disposing from a separate map keeps the iteration valid when a callback calls `Remove`,
    // which then finds nothing.
    auto all = std::move(channels);
    channels.clear();
    for (auto& [id, channel] : all) {
        Retire(channel);
        channel->Dispose();
    }
}

const std::shared_ptr<asio::ssl::context>& WService::SslContext() {
    if (!sslContext) {
        auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        context->set_default_verify_paths();
        context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                             asio::ssl::context::no_sslv3);
        // Stored only once fully set up: if a step above throws, the member stays null and the
        // next call tries again.
        sslContext = std::move(context);
    }
    return sslContext;
}

void WService::AddCertificateAuthority(std::string_view pem) {
    boost::system::error_code error;
    SslContext()->add_certificate_authority(boost::asio::buffer(pem.data(), pem.size()), error);
    if (error) throw ArgumentException("not a PEM certificate: " + error.message());
}

}  // namespace ET
