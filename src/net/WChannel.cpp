#include "net/WChannel.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <variant>

#include "net/ErrorCore.h"
#include "net/WService.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Log.h"
#include "runtime/services/ThreadSynchronizationContext.h"

namespace ET {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

namespace {

using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// How long the TCP connect and the TLS handshake may take; the web-socket handshake and close have
// Beast's suggested client time-outs.
constexpr std::chrono::seconds ConnectTimeout(30);

// Spare send arrays a channel keeps for reuse.
constexpr size_t MaxSpare = 8;

// The parts of a "ws://" or "wss://" URL that the connect needs.
struct WebSocketUrl {
    bool Secure = false;
    std::string Host;        // without the brackets of an IPv6 literal
    std::string Port;        // 80 or 443 when the URL gives none
    std::string HostHeader;  // the authority as the URL writes it
    std::string Target;      // path and query, "/" at least
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

WebSocketUrl ParseUrl(const std::string& text) {
    WebSocketUrl url;
    std::string_view rest(text);
    if (StartsWithNoCase(rest, "wss://")) {
        url.Secure = true;
        rest.remove_prefix(6);
    } else if (StartsWithNoCase(rest, "ws://")) {
        rest.remove_prefix(5);
    } else {
        throw ArgumentException("not a web-socket URL (ws:// or wss://)");
    }
    size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view target = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    target = target.substr(0, target.find('#'));
    if (authority.find('@') != std::string_view::npos)
        throw ArgumentException("web-socket URLs with user information are not supported");
    std::string_view host = authority;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos) throw ArgumentException("unterminated IPv6 address in URL");
        std::string_view after = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!after.empty()) {
            if (after.front() != ':') throw ArgumentException("bad port in URL");
            port = after.substr(1);
        }
    } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty()) throw ArgumentException("no host in URL");
    if (!port.empty()) {
        bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
                          return std::isdigit(static_cast<unsigned char>(c));
                      });
        if (!digits || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
            throw ArgumentException("bad port in URL");
    }
    url.Host = std::string(host);
    url.Port = port.empty() ? (url.Secure ? "443" : "80") : std::string(port);
    url.HostHeader = std::string(authority);
    url.Target =
        target.empty() ? "/" : (target.front() == '?' ? "/" + std::string(target) : std::string(target));
    return url;
}

bool IsIpLiteral(const std::string& host) {
    boost::system::error_code error;
    asio::ip::make_address(host, error);
    return !error;
}

}  // namespace

// The socket of a channel and what its connect needs. The TLS settings are held here so that they
// outlive the TLS stream made from them.
struct WChannel::Connection {
    explicit Connection(asio::io_context& io) : io(io), resolver(io) {}

    // Calls `f` with the web-socket stream, whichever kind it is; nothing before the connect made one.
    template <class F>
    void Visit(F&& f) {
        if (auto* plain = std::get_if<PlainSocket>(&socket)) {
            f(*plain);
        } else if (auto* tls = std::get_if<TlsSocket>(&socket)) {
            f(*tls);
        }
    }

    [[nodiscard]] bool IsMessageDone() {
        bool done = true;
        Visit([&](auto& ws) { done = ws.is_message_done(); });
        return done;
    }

    // Holds back (or releases) partial TCP segments; a change of state only.
    void Cork(bool on) {
        if (on == corked) return;
        corked = on;
        Visit([on](auto& ws) {
            auto& socket = beast::get_lowest_layer(ws).socket();
            int value = on ? 1 : 0;
            ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
        });
    }

    // Closes the socket, which ends every pending operation with operation_aborted.
    void Close() {
        resolver.cancel();
        Visit([](auto& ws) { beast::get_lowest_layer(ws).close(); });
    }

    asio::io_context& io;
    tcp::resolver resolver;
    tcp::resolver::results_type endpoints;
    WebSocketUrl url;
    std::shared_ptr<asio::ssl::context> ssl;
    bool verify = true;
    bool corked = false;
    std::variant<std::monostate, PlainSocket, TlsSocket> socket;
};

WChannel::WChannel(int64_t id, std::string connectUrl, WService& service)
    : AChannel(id, ET::ChannelType::Connect),
      Service(service),
      connectUrl(std::move(connectUrl)),
      connection(std::make_unique<Connection>(service.IoContext())),
      cache(std::make_unique_for_overwrite<uint8_t[]>(CacheSize)),
      recvStream(CacheSize) {}

WChannel::WChannel(int64_t id, tcp::socket socket, WService& service)
    : AChannel(id, ET::ChannelType::Accept),
      Service(service),
      connection(std::make_unique<Connection>(service.IoContext())),
      cache(std::make_unique_for_overwrite<uint8_t[]>(CacheSize)),
      recvStream(CacheSize) {
    boost::system::error_code error;
    auto remote = socket.remote_endpoint(error);
    if (!error) RemoteAddress = IPEndPoint(remote);
    socket.set_option(tcp::no_delay(true), error);
    connection->socket.emplace<PlainSocket>(std::move(socket));
}

WChannel::~WChannel() = default;

void WChannel::Start() {
    // A second connect or upgrade would run two handshakes on one socket.
    if (started) throw InvalidOperationException("the channel has already been started");
    started = true;
    if (ChannelType == ET::ChannelType::Accept) {
        auto& ws = std::get<PlainSocket>(connection->socket);
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.binary(true);
        ws.auto_fragment(false);
        ws.read_message_max(0);
        ws.async_accept(
            [self = shared_from_this()](const boost::system::error_code& e) { self->OnUpgraded(e); });
        return;
    }
    // A weak reference: the context may run the action after the service has dropped the channel.
    std::weak_ptr<WChannel> weak = weak_from_this();
    Service.ThreadSynchronizationContext->PostNext([weak] {
        if (auto self = weak.lock()) self->ConnectAsync();
    });
}

// --- Connecting ---

void WChannel::ConnectAsync() {
    if (IsDisposed()) return;
    try {
        connection->url = ParseUrl(connectUrl);
        if (connection->url.Secure) {
            connection->ssl = Service.SslContext();
            connection->verify = Service.CertificateVerification();
            connection->socket.emplace<TlsSocket>(connection->io, *connection->ssl);
        } else {
            connection->socket.emplace<PlainSocket>(connection->io);
        }
    } catch (const std::exception& e) {
        ConnectFailed(e.what());
        return;
    }
    const WebSocketUrl& url = connection->url;
    boost::system::error_code error;
    auto address = asio::ip::make_address(url.Host, error);
    if (!error) {
        // An IP literal needs no lookup (and no resolver thread).
        tcp::endpoint endpoint(address, static_cast<uint16_t>(std::stoi(url.Port)));
        connection->endpoints = tcp::resolver::results_type::create(endpoint, url.Host, url.Port);
        OnResolved({});
        return;
    }
    connection->resolver.async_resolve(
        url.Host, url.Port,
        [self = shared_from_this()](const boost::system::error_code& e, tcp::resolver::results_type results) {
            self->connection->endpoints = std::move(results);
            self->OnResolved(e);
        });
}

void WChannel::OnResolved(const boost::system::error_code& error) {
    if (IsDisposed()) return;
    if (error) {
        ConnectFailed("cannot resolve " + connection->url.Host + ": " + error.message());
        return;
    }
    connection->Visit([&](auto& ws) {
        auto& lowest = beast::get_lowest_layer(ws);
        lowest.expires_after(ConnectTimeout);
        lowest.async_connect(
            connection->endpoints,
            [self = shared_from_this()](const boost::system::error_code& e, const tcp::endpoint& endpoint) {
                if (!e && !self->IsDisposed()) self->RemoteAddress = IPEndPoint(endpoint);
                self->OnTcpConnected(e);
            });
    });
}

void WChannel::OnTcpConnected(const boost::system::error_code& error) {
    if (IsDisposed()) return;
    if (error) {
        ConnectFailed(error.message());
        return;
    }
    connection->Visit([](auto& ws) {
        boost::system::error_code ignored;
        beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ignored);
    });
    auto* tls = std::get_if<TlsSocket>(&connection->socket);
    if (!tls) {
        OnTlsHandshake({});
        return;
    }
    auto& stream = tls->next_layer();
    const std::string& host = connection->url.Host;
    // Server name indication is for host names only.
    if (!IsIpLiteral(host) && !SSL_set_tlsext_host_name(stream.native_handle(), host.c_str())) {
        ConnectFailed("cannot set the TLS server name");
        return;
    }
    if (connection->verify) {
        stream.set_verify_mode(asio::ssl::verify_peer);
        stream.set_verify_callback(asio::ssl::host_name_verification(host));
    } else {
        stream.set_verify_mode(asio::ssl::verify_none);
    }
    stream.async_handshake(
        asio::ssl::stream_base::client,
        [self = shared_from_this()](const boost::system::error_code& e) { self->OnTlsHandshake(e); });
}

void WChannel::OnTlsHandshake(const boost::system::error_code& error) {
    if (IsDisposed()) return;
    if (error) {
        ConnectFailed(error.message());
        return;
    }
    connection->Visit([&](auto& ws) {
        beast::get_lowest_layer(ws).expires_never();
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.set(beast::http::field::user_agent, "Tessel"); }));
        ws.binary(true);
        ws.auto_fragment(false);
        // No limit here: the receive loop itself stops at the size of its cache.
        ws.read_message_max(0);
        ws.async_handshake(
            connection->url.HostHeader, connection->url.Target,
            [self = shared_from_this()](const boost::system::error_code& e) { self->OnHandshake(e); });
    });
}

void WChannel::OnHandshake(const boost::system::error_code& error) {
    if (IsDisposed()) return;
    if (error) {
        ConnectFailed(error.message());
        return;
    }
    isConnected = true;
    StartRecv();
    StartSend();
}

void WChannel::ConnectFailed(const std::string& reason) {
    // The URL's path and query are left out of the log: they may carry a session token.
    const WebSocketUrl& url = connection->url;
    std::string where = url.Host.empty() ? std::string("(bad URL)") : url.Host + ":" + url.Port;
    Log::Error("WChannel connect error: {0} {1} {2}", Id, where, reason);
    OnError(ErrorCore::ERR_WebsocketConnectError);
}

void WChannel::OnUpgraded(const boost::system::error_code& error) {
    if (IsDisposed()) return;
    if (error) {
        // The game code never heard of this connection: it goes without an error report.
        Log::Info("WChannel upgrade error: {0} {1} {2}", Id, RemoteAddress, error.message());
        Service.Remove(Id);
        return;
    }
    isConnected = true;
    auto keep = shared_from_this();
    Service.OnAccept(Id, RemoteAddress);
    StartRecv();
    StartSend();
}

// --- Sending ---

void WChannel::Send(MemoryStream& stream) {
    // A disposed channel's send loop never starts again, so what it is given has nowhere to go.
    if (IsDisposed()) return;
    size_t length = stream.Length();
    if (queuedBytes + length > sendQueueLimit) {
        Log::Error("WChannel send queue over its limit: {0} {1} + {2} > {3}", Id, queuedBytes, length,
                   sendQueueLimit);
        OnError(ErrorCore::ERR_SocketCantSend);
        return;
    }
    queuedBytes += length;
    std::vector<uint8_t> bytes;
    if (!spare.empty()) {
        bytes = std::move(spare.back());
        spare.pop_back();
    }
    bytes.assign(stream.GetBuffer(), stream.GetBuffer() + stream.Length());
    queue.push_back(std::move(bytes));
    if (isConnected) StartSend();
}

void WChannel::StartSend() {
    if (IsDisposed() || isSending) return;
    isSending = true;
    SendNext();
}

void WChannel::SendNext() {
    if (queue.empty()) {
        isSending = false;
        connection->Cork(false);
        return;
    }
    sending = std::move(queue.front());
    queue.pop_front();
    // While more messages wait behind this one, the socket holds back partial segments, so that a
    // burst leaves in full segments instead of one small segment per message; the end of the burst
    // releases them.
    connection->Cork(!queue.empty());
    connection->Visit([&](auto& ws) {
        ws.async_write(asio::buffer(sending), [self = shared_from_this()](const boost::system::error_code& e,
                                                                          size_t) { self->OnSent(e); });
    });
}

void WChannel::OnSent(const boost::system::error_code& error) {
    if (IsDisposed()) return;
    if (error) {
        Log::Error("WChannel send error: {0} {1}", Id, error.message());
        OnError(ErrorCore::ERR_WebsocketSendError);
        return;
    }
    queuedBytes -= sending.size();
    if (spare.size() < MaxSpare) {
        sending.clear();
        spare.push_back(std::move(sending));
    }
    sending = {};
    SendNext();
}

// --- Receiving ---

void WChannel::StartRecv() {
    if (IsDisposed()) return;
    received = 0;
    RecvNext();
}

void WChannel::RecvNext() {
    // Each fragment lands behind the previous ones, in the room that is left.
    connection->Visit([&](auto& ws) {
        ws.async_read_some(asio::buffer(cache.get() + received, CacheSize - received),
                           [self = shared_from_this()](const boost::system::error_code& e, size_t count) {
                               self->OnRecv(e, count);
                           });
    });
}

void WChannel::OnRecv(const boost::system::error_code& error, size_t count) {
    if (IsDisposed()) return;
    if (error) {
        if (error == websocket::error::closed) {
            OnError(ErrorCore::ERR_WebsocketPeerReset);
        } else if (error == websocket::error::message_too_big) {
            OnError(ErrorCore::ERR_WebsocketMessageTooBig);
        } else {
            Log::Error("WChannel recv error: {0} {1}", Id, error.message());
            OnError(ErrorCore::ERR_WebsocketRecvError);
        }
        return;
    }
    received += count;
    if (!connection->IsMessageDone()) {
        if (received >= CacheSize) {
            CloseTooBig();
        } else {
            RecvNext();
        }
        return;
    }
    size_t length = received;
    received = 0;
    recvStream.Resize(length);
    if (length > 0) std::memcpy(recvStream.GetBuffer(), cache.get(), length);
    recvStream.Position(2);
    OnRead(recvStream);
    if (IsDisposed()) return;
    RecvNext();
}

void WChannel::CloseTooBig() {
    websocket::close_reason reason(websocket::close_code::too_big,
                                   fmt::format("message too big: {0}", received));
    connection->Visit([&](auto& ws) {
        ws.async_close(reason, [self = shared_from_this()](const boost::system::error_code&) {
            self->OnError(ErrorCore::ERR_WebsocketMessageTooBig);
        });
    });
}

void WChannel::OnRead(MemoryStream& stream) {
    size_t length = stream.Length();
    try {
        Service.OnRead(Id, stream);
    } catch (const std::exception& e) {
        Log::Error("{0} {1} {2}", RemoteAddress, length, Log::ExceptionText(e));
        OnError(ErrorCore::ERR_PacketParserError);
    }
}

void WChannel::OnError(int32_t error) {
    if (IsDisposed()) return;
    Error = error;
    int64_t id = Id;
    Log::Debug("WChannel error: {0} {1}", id, error);
    auto keep = shared_from_this();
    Service.OnError(id, error);
}

void WChannel::Dispose() {
    if (IsDisposed()) return;
    Id = 0;
    isConnected = false;
    queue.clear();
    queuedBytes = 0;
    if (connection) connection->Close();
}

void WChannel::ReleaseConnection() {
    Dispose();
    connection.reset();
}

}  // namespace ET
