#pragma once
// The web-socket service: channels (WChannel) by id, each carrying packets as binary web-socket
// messages to a URL ("ws://" over TCP, "wss://" over TLS). Packets have the outer layout (opcode,
// then the message): readers get them positioned at 2. Ids come from `GetId` (200000001 on).
//
//   ET::WService service(context);
//   service.ReadCallback = ...;  service.ErrorCallback = ...;
//   int64_t id = service.GetId();
//   service.Get(id, "wss://game.example.com/ws");   // connects at the context's next update
//   service.Send(id, 0, stream);                     // queued until the connection is open
//   // every frame: context.Update(); service.Update();
//
// The listening form accepts web-socket upgrades (plain "ws://", on any path) on its address; each
// accepted connection becomes a channel with an id from `GetId`, reported through `AcceptCallback`
// once its upgrade has completed. A connection whose upgrade fails is dropped without a report. An
// accepted channel whose peer goes quiet is pinged, and fails once it has heard nothing for the
// idle time-out (`SetIdleTimeout`).
//
// TLS: certificates are verified against the system's trust store and the host name of the URL;
// `AddCertificateAuthority` trusts one more issuer (a private CA, a test certificate), and
// `SetCertificateVerification(false)` turns checking off for the channels made afterwards.
//
// Threads: one thread, the thread of the service's synchronisation context. The channels' loops run
// on the service's Asio `io_context`; `Update` (or `Poll`) handles their completions, so every
// continuation runs on that thread. Callbacks may send, remove channels or dispose the service; they
// must not destroy the service object itself.

#include <boost/asio/ip/tcp.hpp>

#include <tsl/robin_map.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/AService.h"
#include "net/WChannel.h"

namespace boost::asio::ssl {
class context;
}

namespace ET {

class WService final : public AService {
public:
    // The connecting form.
    explicit WService(ET::ThreadSynchronizationContext& context);
    // The listening form, accepting on `address` (port 0: any free port, see `ListenAddress`); it
    // connects too. A failure to listen raises boost::system::system_error.
    WService(ET::ThreadSynchronizationContext& context, const IPEndPoint& address);
    ~WService() override;

    // The next channel id: increments the generator (200000000 at first) and returns it.
    int64_t GetId();

    // Makes sure a channel with `id` exists: when there is none, `Create(address, id)`.
    void Get(int64_t id, const std::string& address) override;
    // A new connecting channel to the URL `address`, stored under `id`. An id that is taken raises
    // DuplicateKeyException; a disposed service raises InvalidOperationException.
    void Create(const std::string& address, int64_t id);
    // The channel with `id`, or null. The caller may keep it: once the channel is removed it stays
    // valid, disposed, and sends nothing.
    [[nodiscard]] std::shared_ptr<WChannel> Get(int64_t id) const {
        auto it = channels.find(id);
        return it == channels.end() ? nullptr : it->second;
    }
    [[nodiscard]] size_t ChannelCount() const { return channels.size(); }
    // Where the listening form accepts; empty for the connecting form.
    [[nodiscard]] IPEndPoint ListenAddress() const;

    // The channel's `Send(stream)`; `actorId` is not used; nothing when there is no such channel.
    void Send(int64_t channelId, int64_t actorId, MemoryStream& stream) override;
    // Raises NotImplementedException: web-socket channels carry streams.
    void Send(int64_t channelId, std::span<const uint8_t> bytes) override;
    // Handles the socket completions that are ready: the channels' loops resume here.
    void Update() override;
    void Remove(int64_t id) override;
    // Disposes every channel; the service creates none afterwards.
    void Dispose() override;

    // Trusts the certificates of `pem` (one or more PEM certificates) for "wss://" connections;
    // text that holds none raises ArgumentException.
    void AddCertificateAuthority(std::string_view pem);
    // Whether "wss://" connections made from now on check the server's certificate and host name
    // (on by default).
    void SetCertificateVerification(bool verify) { verifyCertificates = verify; }
    [[nodiscard]] bool CertificateVerification() const { return verifyCertificates; }

    // The most bytes a channel made from now on may hold queued for sending (see
    // WChannel::SetSendQueueLimit); 16 MiB unless set.
    void SetSendQueueLimit(size_t bytes) { sendQueueLimit = bytes; }
    [[nodiscard]] size_t SendQueueLimit() const { return sendQueueLimit; }
    // How long a channel accepted from now on may go without receiving anything (see
    // WChannel::SetIdleTimeout); 300 s unless set.
    void SetIdleTimeout(std::chrono::milliseconds timeout) { idleTimeout = timeout; }
    // The TLS settings shared by this service's "wss://" channels, made on first use (they load the
    // system's trust store).
    [[nodiscard]] const std::shared_ptr<boost::asio::ssl::context>& SslContext();

private:
    void StartAccept();
    void OnAcceptComplete(const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
    void AddChannel(int64_t id, const std::shared_ptr<WChannel>& channel);
    void Retire(const std::shared_ptr<WChannel>& channel);

    int64_t idGenerater = 200000000;
    tsl::robin_map<int64_t, std::shared_ptr<WChannel>> channels;
    std::shared_ptr<boost::asio::ssl::context> sslContext;
    bool verifyCertificates = true;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    size_t sendQueueLimit = WChannel::DefaultSendQueueLimit;
    std::chrono::milliseconds idleTimeout = WChannel::DefaultIdleTimeout;
    // Channels that left the map and may still be held by a caller: their connections are let go
    // while the service's io_context still exists (see the destructor).
    std::vector<std::weak_ptr<WChannel>> retired;
    size_t retiredPruneAt = 64;
};

}  // namespace ET
