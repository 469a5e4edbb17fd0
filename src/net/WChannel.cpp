#include "net/WChannel.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <exception>
#include <variant>

#include "net/ErrorCore.h"
#include "net/HandshakeTap.h"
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

// Beast runs the upgrade; the channel then reads and writes its frames on the stream under the tap.
using PlainSocket = websocket::stream<HandshakeTap<beast::tcp_stream>>;
using TlsSocket = websocket::stream<HandshakeTap<beast::ssl_stream<beast::tcp_stream>>>;
using WsFraming::Opcode;

// How long the TCP connect and the TLS handshake may take; the web-socket handshake has Beast's
// suggested time-out.
constexpr std::chrono::seconds ConnectTimeout(30);
// How long a closing channel waits for its close frame to leave and for the peer's answer.
constexpr std::chrono::seconds CloseTimeout(5);

// Room for a whole frame of the longest message the cache takes and for more frames behind it, so
// that one read takes in as much as has arrived.
constexpr size_t InputSize = 2 * (WChannel::CacheSize + WsFraming::MaxHeaderSize);
static_assert(HandshakeTap<beast::tcp_stream>::MaxRecorded <= InputSize);
// A send buffer that grew past this for a burst is given back once the burst is out.
constexpr size_t KeptSendCapacity = 1u << 20;

// Close status codes the channel sends.
constexpr uint16_t CloseBadPayload = 1007;
constexpr uint16_t CloseTooBigCode = 1009;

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
    // The fragment is cut off, since it is not part of an HTTP request target.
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
        // A colon with nothing after it leaves the port empty, which counts as no port and selects
        // the default below.
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    if (host.empty()) throw ArgumentException("no host in URL");
    if (!port.empty()) {
        // The limit of five digits keeps std::stoi from overflowing. "99999" gets through here and
        // is refused by the range check that follows.
        bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(), [](char c) {
                          return std::isdigit(static_cast<unsigned char>(c));
                      });
        if (!digits || std::stoi(std::string(port)) < 1 || std::stoi(std::string(port)) > 65535)
            throw ArgumentException("bad port in URL");
    }
    url.Host = std::string(host);
    url.Port = port.empty() ? (url.Secure ? "443" : "80") : std::string(port);
    url.HostHeader = std::string(authority);
    // A query directly after the host still needs a path, so "?x=1" becomes "/?x=1".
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
    explicit Connection(asio::io_context& io) : io(io), resolver(io), closeTimer(io), idleTimer(io) {}

    // Calls `f` with the web-socket stream, whichever kind it is; nothing before the connect made one.
    template <class F>
    void Visit(F&& f) {
        if (auto* plain = std::get_if<PlainSocket>(&socket)) {
            f(*plain);
        } else if (auto* tls = std::get_if<TlsSocket>(&socket)) {
            f(*tls);
        }
    }

    // Calls `f` with the stream the frames travel on: the TCP socket, or the TLS stream over it.
    template <class F>
    void VisitStream(F&& f) {
        if (auto* plain = std::get_if<PlainSocket>(&socket)) {
            f(beast::get_lowest_layer(*plain).socket());
        } else if (auto* tls = std::get_if<TlsSocket>(&socket)) {
            f(tls->next_layer().next_layer());
        }
    }

    // The bytes the upgrade read past its header.
    std::vector<uint8_t> TakeReadAhead() {
        std::vector<uint8_t> rest;
        Visit([&](auto& ws) { rest = ws.next_layer().TakeAfterHeader(); });
        return rest;
    }

    // Closes the socket, which ends every pending operation with operation_aborted.
    void Close() {
        resolver.cancel();
        closeTimer.cancel();
        idleTimer.cancel();
        Visit([](auto& ws) { beast::get_lowest_layer(ws).close(); });
    }

    asio::io_context& io;
    tcp::resolver resolver;
    tcp::resolver::results_type endpoints;
    WebSocketUrl url;
    std::shared_ptr<asio::ssl::context> ssl;
    bool verify = true;
    asio::steady_timer closeTimer;
    asio::steady_timer idleTimer;
    std::variant<std::monostate, PlainSocket, TlsSocket> socket;
};

WChannel::WChannel(int64_t id, std::string connectUrl, WService& service)
    : AChannel(id, ET::ChannelType::Connect),
      Service(service),
      connectUrl(std::move(connectUrl)),
      connection(std::make_unique<Connection>(service.IoContext())),
      input(std::make_unique_for_overwrite<uint8_t[]>(InputSize)),
      cache(std::make_unique_for_overwrite<uint8_t[]>(CacheSize)),
      recvStream(CacheSize) {}

WChannel::WChannel(int64_t id, tcp::socket socket, WService& service)
    : AChannel(id, ET::ChannelType::Accept),
      Service(service),
      connection(std::make_unique<Connection>(service.IoContext())),
      input(std::make_unique_for_overwrite<uint8_t[]>(InputSize)),
      cache(std::make_unique_for_overwrite<uint8_t[]>(CacheSize)),
      recvStream(CacheSize) {
    boost::system::error_code error;
    auto remote = socket.remote_endpoint(error);
    if (!error) RemoteAddress = IPEndPoint(remote);
    socket.set_option(tcp::no_delay(true), error);
    connection->socket.emplace<PlainSocket>(std::move(socket));
}

// Defined here because the unique pointer needs the complete Connection type to destroy it, and
// the header only declares that type.
WChannel::~WChannel() = default;

void WChannel::Start() {
    // A second connect or upgrade would run two handshakes on one socket.
    if (started) throw InvalidOperationException("the channel has already been started");
    started = true;
    if (ChannelType == ET::ChannelType::Accept) {
        auto& ws = std::get<PlainSocket>(connection->socket);
        // Beast only runs the upgrade: its idle pings would be a second writer on the socket.
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws.set_option(timeouts);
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
    // This runs as an action of the synchronisation context, so a bad URL or a failure in the TLS
    // setup is turned into a connect error here and does not escape into the context.
    try {
        connection->url = ParseUrl(connectUrl);
        if (connection->url.Secure) {
            connection->ssl = Service.SslContext();
            connection->verify = Service.CertificateVerification();
            // The stream must be in place before OnResolved. Visit does nothing on an empty
            // variant, so the connect would otherwise stop without any report.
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
        // The deadline is set once and stays in force until OnTlsHandshake lifts it, so the TCP
        // connect and the TLS handshake share the same 30 seconds.
        lowest.expires_after(ConnectTimeout);
        lowest.async_connect(
            connection->endpoints,
            [self = shared_from_this()](const boost::system::error_code& e, const tcp::endpoint& endpoint) {
                // A name may resolve to several addresses, and this records the one that answered.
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
    auto& stream = tls->next_layer().next_layer();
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
    OnOpen();
}

// Common end of every failed connect step. When parsing threw, the URL was never stored, so its
// empty host marks that case in the log.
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
    auto keep = shared_from_this();
    Service.OnAccept(Id, RemoteAddress);
    if (IsDisposed()) return;
    OnOpen();
}

void WChannel::OnOpen() {
    isConnected = true;
    // The tap records at most MaxRecorded bytes, which the input buffer holds.
    std::vector<uint8_t> ahead = connection->TakeReadAhead();
    if (!ahead.empty()) std::memcpy(input.get(), ahead.data(), ahead.size());
    inputEnd = ahead.size();
    auto keep = shared_from_this();
    if (ChannelType == ET::ChannelType::Accept && idleTimeout.count() > 0) ArmIdleTimer();
    StartRecv();
    StartSend();
}

// --- Sending ---

void WChannel::Send(MemoryStream& stream) {
    // A disposed channel's send loop never starts again, so what it is given has nowhere to go; nor
    // may a message follow a close frame.
    if (IsDisposed() || closing != Closing::No) return;
    size_t length = stream.Length();
    if (queuedBytes + length > sendQueueLimit) {
        Log::Error("WChannel send queue over its limit: {0} {1} + {2} > {3}", Id, queuedBytes, length,
                   sendQueueLimit);
        OnError(ErrorCore::ERR_SocketCantSend);
        return;
    }
    QueueFrame(Opcode::Binary, std::span<const uint8_t>(stream.GetBuffer(), length));
    queuedBytes += length;
    pendingBytes += length;
    ++pendingCount;
    if (isConnected) ScheduleSend();
}

void WChannel::QueueFrame(Opcode op, std::span<const uint8_t> payload) {
    if (ChannelType == ET::ChannelType::Accept) {
        WsFraming::AppendFrame(pending, op, payload, nullptr);
        return;
    }
    WsFraming::MaskKey key = NextKey();
    WsFraming::AppendFrame(pending, op, payload, &key);
}

WsFraming::MaskKey WChannel::NextKey() {
    // Each client frame needs a key the network cannot predict; drawing a block at a time keeps the
    // generator out of the per-message cost.
    if (keysUsed + 4 > keys.size()) {
        if (RAND_bytes(keys.data(), static_cast<int>(keys.size())) != 1)
            throw InvalidOperationException("no random bytes for web-socket masking keys");
        keysUsed = 0;
    }
    WsFraming::MaskKey key;
    std::memcpy(key.data(), keys.data() + keysUsed, 4);
    keysUsed += 4;
    return key;
}

void WChannel::StartSend() {
    if (IsDisposed() || isSending) return;
    isSending = true;
    WriteNext();
}

void WChannel::ScheduleSend() {
    if (isSending) return;
    isSending = true;
    asio::post(connection->io, [self = shared_from_this()] { self->WriteNext(); });
}

void WChannel::WriteNext() {
    if (IsDisposed()) return;
    if (pending.empty()) {
        isSending = false;
        return;
    }
    // One write takes every frame queued so far; frames queued meanwhile wait for the next one.
    writing.swap(pending);
    writingBytes = pendingBytes;
    writingHasClose = pendingHasClose;
    pending.clear();
    pendingBytes = 0;
    pendingCount = 0;
    pendingHasClose = false;
    pendingHasPong = false;
    connection->VisitStream([&](auto& stream) {
        asio::async_write(
            stream, asio::buffer(writing),
            [self = shared_from_this()](const boost::system::error_code& e, size_t) { self->OnSent(e); });
    });
}

void WChannel::OnSent(const boost::system::error_code& error) {
    if (IsDisposed()) return;
    if (error) {
        if (closing == Closing::No) {
            Log::Error("WChannel send error: {0} {1}", Id, error.message());
            OnError(ErrorCore::ERR_WebsocketSendError);
        } else {
            OnError(closeError);
        }
        return;
    }
    queuedBytes -= writingBytes;
    writingBytes = 0;
    if (writingHasClose && closing == Closing::Ending) {
        OnError(closeError);
        return;
    }
    writing.clear();
    if (writing.capacity() > KeptSendCapacity) writing.shrink_to_fit();
    WriteNext();
}

// --- Receiving ---

void WChannel::StartRecv() {
    if (IsDisposed()) return;
    received = 0;
    // The upgrade may have brought whole frames already.
    if (inputEnd > 0 && !ProcessInput()) return;
    RecvNext();
}

void WChannel::RecvNext() {
    // One read takes in as much as has arrived and fits behind what is left of a partial frame.
    connection->VisitStream([&](auto& stream) {
        stream.async_read_some(asio::buffer(input.get() + inputEnd, InputSize - inputEnd),
                               [self = shared_from_this()](const boost::system::error_code& e, size_t count) {
                                   self->OnRecv(e, count);
                               });
    });
}

void WChannel::OnRecv(const boost::system::error_code& error, size_t count) {
    if (IsDisposed()) return;
    if (error) {
        // The peer may end the connection instead of answering our close frame.
        if (closing != Closing::No) {
            OnError(closeError);
            return;
        }
        Log::Error("WChannel recv error: {0} {1}", Id, error.message());
        OnError(ErrorCore::ERR_WebsocketRecvError);
        return;
    }
    inputEnd += count;
    heard = true;
    if (!ProcessInput()) return;
    RecvNext();
}

bool WChannel::ProcessInput() {
    while (true) {
        if (skip > 0) {
            size_t passed = static_cast<size_t>(std::min<uint64_t>(skip, inputEnd - inputBegin));
            inputBegin += passed;
            skip -= passed;
            if (skip > 0) break;
        }
        WsFraming::FrameHeader header;
        const char* why = "";
        auto state =
            WsFraming::ParseHeader(std::span<const uint8_t>(input.get() + inputBegin, inputEnd - inputBegin),
                                   ChannelType == ET::ChannelType::Accept, header, why);
        if (state == WsFraming::ParseState::Incomplete) break;
        if (state == WsFraming::ParseState::Invalid) {
            FailProtocol(why);
            return false;
        }
        size_t available = inputEnd - inputBegin - header.HeaderSize;
        if (!header.IsControl()) {
            // A message that cannot fit the cache is refused from its header on; its bytes are passed
            // over while the channel waits for the peer's answer to the close.
            size_t room = CacheSize - received;
            bool tooBig = header.PayloadLength > room || (header.PayloadLength == room && !header.Fin);
            if (closing == Closing::AwaitingPeer || tooBig) {
                inputBegin += header.HeaderSize;
                skip = header.PayloadLength;
                if (tooBig && closing == Closing::No) CloseTooBig();
                continue;
            }
        }
        if (available < header.PayloadLength) break;
        const uint8_t* payload = input.get() + inputBegin + header.HeaderSize;
        inputBegin += header.HeaderSize + static_cast<size_t>(header.PayloadLength);
        bool go = header.IsControl() ? OnControlFrame(header, payload) : OnDataFrame(header, payload);
        if (!go) return false;
    }
    CompactInput();
    return true;
}

void WChannel::CompactInput() {
    size_t left = inputEnd - inputBegin;
    if (left > 0 && inputBegin > 0) std::memmove(input.get(), input.get() + inputBegin, left);
    inputBegin = 0;
    inputEnd = left;
}

bool WChannel::OnDataFrame(const WsFraming::FrameHeader& header, const uint8_t* payload) {
    bool continuation = header.Op == Opcode::Continuation;
    if (continuation != inMessage) {
        FailProtocol(continuation ? "continuation frame outside a message"
                                  : "new message inside a fragmented one");
        return false;
    }
    if (!continuation) textMessage = header.Op == Opcode::Text;
    size_t length = static_cast<size_t>(header.PayloadLength);
    const WsFraming::MaskKey* key = header.Masked ? &header.Key : nullptr;
    auto copy = [&](uint8_t* to) {
        if (length == 0) return;
        if (key) {
            WsFraming::CopyMasked(to, payload, length, *key);
        } else {
            std::memcpy(to, payload, length);
        }
    };
    if (!header.Fin) {
        copy(cache.get() + received);
        received += length;
        inMessage = true;
        return true;
    }
    inMessage = false;
    if (received == 0) {
        // A message in one frame goes straight to the reader's stream.
        recvStream.Resize(length);
        copy(recvStream.GetBuffer());
    } else {
        copy(cache.get() + received);
        size_t total = received + length;
        recvStream.Resize(total);
        std::memcpy(recvStream.GetBuffer(), cache.get(), total);
        received = 0;
    }
    // Text messages are delivered like binary ones, but only when they are text.
    if (textMessage &&
        !WsFraming::IsValidUtf8(std::span<const uint8_t>(recvStream.GetBuffer(), recvStream.Length()))) {
        FailProtocol("text message that is not UTF-8", CloseBadPayload);
        return false;
    }
    recvStream.Position(2);
    OnRead(recvStream);
    return !IsDisposed();
}

bool WChannel::OnControlFrame(const WsFraming::FrameHeader& header, const uint8_t* payload) {
    size_t length = static_cast<size_t>(header.PayloadLength);
    uint8_t bytes[WsFraming::MaxControlPayload];
    if (length > 0) {
        if (header.Masked) {
            WsFraming::CopyMasked(bytes, payload, length, header.Key);
        } else {
            std::memcpy(bytes, payload, length);
        }
    }
    if (header.Op == Opcode::Ping) {
        // One pong waiting to be written answers the pings that come before it leaves: a peer that
        // floods pings and reads nothing cannot make the queue grow.
        if (closing == Closing::No && !pendingHasPong) {
            QueueFrame(Opcode::Pong, std::span<const uint8_t>(bytes, length));
            pendingHasPong = true;
            StartSend();
        }
        return true;
    }
    if (header.Op == Opcode::Pong) return true;
    // A close: its payload is empty or a valid status code and a reason.
    uint16_t code = length >= 2 ? uint16_t(bytes[0] << 8 | bytes[1]) : 0;
    if (length == 1 || (length >= 2 && !WsFraming::IsValidCloseCode(code))) {
        FailProtocol("bad close frame");
        return false;
    }
    if (closing == Closing::AwaitingPeer) {
        // The answer to our own close: the closing handshake is done.
        OnError(closeError);
        return false;
    }
    // The peer closes: answer with its status, then fail once the answer is out.
    closing = Closing::Ending;
    closeError = ErrorCore::ERR_WebsocketPeerReset;
    QueueClose(length >= 2 ? code : 0, {});
    ArmCloseTimer();
    StartSend();
    return false;
}

void WChannel::QueueClose(uint16_t code, std::string_view reason) {
    // A close payload is the status code, big-endian, and the reason, within a control frame's room.
    uint8_t bytes[WsFraming::MaxControlPayload];
    size_t length = 0;
    if (code != 0) {
        bytes[0] = uint8_t(code >> 8);
        bytes[1] = uint8_t(code);
        size_t kept = std::min(reason.size(), WsFraming::MaxControlPayload - 2);
        if (kept > 0) std::memcpy(bytes + 2, reason.data(), kept);
        length = 2 + kept;
    }
    QueueFrame(Opcode::Close, std::span<const uint8_t>(bytes, length));
    pendingHasClose = true;
}

void WChannel::CloseTooBig() {
    // The cache is full by the time the message is known not to fit.
    closing = Closing::AwaitingPeer;
    closeError = ErrorCore::ERR_WebsocketMessageTooBig;
    inMessage = false;
    received = 0;
    QueueClose(CloseTooBigCode, fmt::format("message too big: {0}", CacheSize));
    ArmCloseTimer();
    StartSend();
}

void WChannel::FailProtocol(const char* why, uint16_t code) {
    Log::Error("WChannel recv error: {0} {1}", Id, why);
    if (closing != Closing::No) {
        OnError(closeError);
        return;
    }
    closing = Closing::Ending;
    closeError = ErrorCore::ERR_WebsocketRecvError;
    QueueClose(code, {});
    ArmCloseTimer();
    StartSend();
}

void WChannel::ArmCloseTimer() {
    connection->closeTimer.expires_after(CloseTimeout);
    connection->closeTimer.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
        if (!e && !self->IsDisposed()) self->OnError(self->closeError);
    });
}

void WChannel::ArmIdleTimer() {
    // A tick every half of the time-out, rather than a timer reset on every read.
    connection->idleTimer.expires_after(idleTimeout / 2);
    connection->idleTimer.async_wait([self = shared_from_this()](const boost::system::error_code& e) {
        if (!e) self->OnIdleTick();
    });
}

void WChannel::OnIdleTick() {
    if (IsDisposed() || closing != Closing::No) return;
    if (heard) {
        heard = false;
        pinged = false;
    } else if (!pinged) {
        pinged = true;
        QueueFrame(Opcode::Ping, {});
        StartSend();
    } else {
        Log::Error("WChannel recv error: {0} nothing received for {1} ms", Id, idleTimeout.count());
        OnError(ErrorCore::ERR_WebsocketRecvError);
        return;
    }
    ArmIdleTimer();
}

void WChannel::OnRead(MemoryStream& stream) {
    // Taken before the call, so the log gives the size received even if the reader changes the
    // stream.
    size_t length = stream.Length();
    try {
        Service.OnRead(Id, stream);
    } catch (const std::exception& e) {
        Log::Error("{0} {1} {2}", RemoteAddress, length, Log::ExceptionText(e));
        OnError(ErrorCore::ERR_PacketParserError);
    }
}

// Only the first failure gets through, as later ones find the channel disposed. The id is copied
// because Dispose sets it to 0, and the extra reference keeps the object alive while the service
// drops its own.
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
    pending.clear();
    pendingCount = 0;
    pendingBytes = 0;
    pendingHasPong = false;
    queuedBytes = 0;
    if (connection) connection->Close();
}

void WChannel::ReleaseConnection() {
    Dispose();
    connection.reset();
}

}  // namespace ET
