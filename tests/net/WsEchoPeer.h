#pragma once
// Benchmark helper: a WebSocket echo server in C++ on 127.0.0.1, fast enough not to be what a
// client benchmark measures, with a plain TCP echo port beside it for the stream-socket figure.
//
// Each connection is served by its own thread with blocking socket calls. The WebSocket side does
// the upgrade itself (RFC 6455: the accept key is the Base64 SHA-1 of the client's key and the
// protocol's GUID), then echoes frame by frame: everything one read brought is unmasked and sent
// back, opcode and FIN bit kept, in one write. A ping is answered with a pong and a close with a
// close carrying the same status, which ends the connection. Any path is served; frames of any size
// are echoed. Given a certificate and key (PEM), the WebSocket port speaks TLS ("wss://").
// The destructor wakes every blocked call (shutdown of the sockets) and joins the threads.

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace ET {

class WsEchoPeer {
public:
    // Plain "ws://" unless a certificate and its key are given.
    explicit WsEchoPeer(std::string certificate = {}, std::string key = {}) {
        if (!certificate.empty()) {
            tls.emplace(boost::asio::ssl::context::tls_server);
            tls->use_certificate_chain(boost::asio::buffer(certificate));
            tls->use_private_key(boost::asio::buffer(key), boost::asio::ssl::context::pem);
        }
        threads.emplace_back([this] { AcceptLoop(wsAcceptor, true); });
        threads.emplace_back([this] { AcceptLoop(tcpAcceptor, false); });
    }

    ~WsEchoPeer() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            ::shutdown(wsAcceptor.native_handle(), SHUT_RDWR);
            ::shutdown(tcpAcceptor.native_handle(), SHUT_RDWR);
            for (int fd : open)
                ::shutdown(fd, SHUT_RDWR);
        }
        // Connection threads are added by the accept threads, which end first.
        for (size_t i = 0; i < threads.size(); ++i)
            threads[i].join();
    }

    WsEchoPeer(const WsEchoPeer&) = delete;
    WsEchoPeer& operator=(const WsEchoPeer&) = delete;

    [[nodiscard]] uint16_t Port() const { return wsAcceptor.local_endpoint().port(); }
    [[nodiscard]] uint16_t TcpEchoPort() const { return tcpAcceptor.local_endpoint().port(); }
    [[nodiscard]] std::string Url(const std::string& path) const {
        return std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(Port()) + path;
    }

private:
    using tcp = boost::asio::ip::tcp;
    using TlsSocket = boost::asio::ssl::stream<tcp::socket&>;

    void AcceptLoop(tcp::acceptor& acceptor, bool webSocket) {
        while (true) {
            tcp::socket socket(io);
            boost::system::error_code error;
            acceptor.accept(socket, error);
            std::lock_guard lock(mutex);
            if (stopping) return;
            if (error) continue;
            socket.set_option(tcp::no_delay(true), error);
            open.push_back(socket.native_handle());
            // The thread owns the socket and forgets its descriptor before closing it, so that the
            // destructor never shuts down a descriptor number that was reused.
            threads.emplace_back([this, webSocket, s = std::move(socket)]() mutable {
                try {
                    Serve(s, webSocket);
                } catch (const std::exception&) {
                    // The client went away or spoke nonsense: the connection ends.
                }
                std::lock_guard forget(mutex);
                std::erase(open, s.native_handle());
            });
        }
    }

    void Serve(tcp::socket& socket, bool webSocket) {
        if (!webSocket) {
            std::vector<uint8_t> buffer(65536);
            while (true) {
                size_t n = ReadSome(socket, boost::asio::buffer(buffer));
                boost::asio::write(socket, boost::asio::buffer(buffer.data(), n));
            }
        }
        if (!tls) {
            ServeWebSocket(socket);
            return;
        }
        TlsSocket stream(socket, *tls);
        stream.handshake(boost::asio::ssl::stream_base::server);
        ServeWebSocket(stream);
    }

    template <class Stream>
    void ServeWebSocket(Stream& stream) {
        std::vector<uint8_t> in(1 << 20);
        size_t used = Upgrade(stream, in);
        std::vector<uint8_t> out;
        while (true) {
            size_t offset = 0;
            out.clear();
            bool closing = false;
            while (!closing) {
                auto frame = NextFrame(in, used, offset);
                if (!frame) break;
                closing = EchoFrame(*frame, in, out);
            }
            if (!out.empty()) boost::asio::write(stream, boost::asio::buffer(out));
            if (closing) return;
            std::memmove(in.data(), in.data() + offset, used - offset);
            used -= offset;
            if (used == in.size()) in.resize(in.size() * 2);
            used += ReadSome(stream, boost::asio::buffer(in.data() + used, in.size() - used));
        }
    }

    // A read that first spins briefly on a plain socket before it blocks: a client that sends its
    // next window within that time meets a peer that is awake, so the figures do not depend on how
    // fast the system wakes a sleeping thread (which differs from run to run and between clients
    // that write once a window and those that write once a message). TLS streams just block.
    template <class Stream>
    static size_t ReadSome(Stream& stream, boost::asio::mutable_buffer buffer) {
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
            do {
                ssize_t n = ::recv(stream.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
                if (n > 0) return static_cast<size_t>(n);
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;  // let read_some say why
            } while (std::chrono::steady_clock::now() < until);
        }
        return stream.read_some(buffer);
    }

    // Reads the upgrade request, answers it, and returns how many bytes after it are already in `in`.
    template <class Stream>
    static size_t Upgrade(Stream& stream, std::vector<uint8_t>& in) {
        size_t used = 0;
        std::string_view request;
        while (true) {
            if (used == in.size()) throw std::runtime_error("upgrade request too long");
            used += stream.read_some(boost::asio::buffer(in.data() + used, in.size() - used));
            std::string_view text(reinterpret_cast<const char*>(in.data()), used);
            size_t end = text.find("\r\n\r\n");
            if (end == std::string_view::npos) continue;
            request = text.substr(0, end + 4);
            break;
        }
        std::string answer =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            AcceptKey(HeaderValue(request, "sec-websocket-key")) + "\r\n\r\n";
        boost::asio::write(stream, boost::asio::buffer(answer));
        size_t rest = used - request.size();
        std::memmove(in.data(), in.data() + request.size(), rest);
        return rest;
    }

    static std::string HeaderValue(std::string_view request, std::string_view name) {
        size_t at = 0;
        while ((at = request.find("\r\n", at)) != std::string_view::npos) {
            at += 2;
            std::string_view line = request.substr(at, request.find("\r\n", at) - at);
            size_t colon = line.find(':');
            if (colon != name.size()) continue;
            bool same = std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                return a == std::tolower(static_cast<unsigned char>(b));
            });
            if (!same) continue;
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            return std::string(value);
        }
        throw std::runtime_error("no " + std::string(name));
    }

    static std::string AcceptKey(const std::string& key) {
        std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
        unsigned char encoded[64];
        int length = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
        return std::string(reinterpret_cast<char*>(encoded), static_cast<size_t>(length));
    }

    struct Frame {
        uint8_t first;  // FIN bit and opcode
        size_t payload;
        size_t length;
    };

    // The next whole frame at `offset` (which it then passes), its payload unmasked in place.
    static std::optional<Frame> NextFrame(std::vector<uint8_t>& in, size_t used, size_t& offset) {
        size_t left = used - offset;
        const uint8_t* p = in.data() + offset;
        if (left < 2) return std::nullopt;
        size_t header = 2;
        uint64_t length = p[1] & 0x7F;
        if (length == 126) {
            header = 4;
            if (left < header) return std::nullopt;
            length = uint64_t(p[2]) << 8 | p[3];
        } else if (length == 127) {
            header = 10;
            if (left < header) return std::nullopt;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = length << 8 | p[2 + i];
        }
        bool masked = (p[1] & 0x80) != 0;
        size_t maskAt = header;
        if (masked) header += 4;
        if (left < header + length) {
            if (offset + header + length > in.size()) in.resize(offset + header + length);
            return std::nullopt;
        }
        uint8_t* payload = in.data() + offset + header;
        if (masked) {
            uint8_t mask[4];
            std::memcpy(mask, in.data() + offset + maskAt, 4);
            for (size_t i = 0; i < length; ++i)
                payload[i] ^= mask[i & 3];
        }
        Frame frame{in[offset], offset + header, static_cast<size_t>(length)};
        offset += header + length;
        return frame;
    }

    // Appends the answer to the frame; true when the frame was a close.
    static bool EchoFrame(const Frame& frame, const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
        uint8_t opcode = frame.first & 0x0F;
        if (opcode == 0xA) return false;  // a pong: nothing to answer
        uint8_t first = opcode == 0x9 ? uint8_t(0x80 | 0xA) : frame.first;
        out.push_back(first);
        if (frame.length < 126) {
            out.push_back(static_cast<uint8_t>(frame.length));
        } else if (frame.length <= 0xFFFF) {
            out.insert(out.end(), {126, uint8_t(frame.length >> 8), uint8_t(frame.length)});
        } else {
            out.push_back(127);
            for (int i = 7; i >= 0; --i)
                out.push_back(uint8_t(uint64_t(frame.length) >> (8 * i)));
        }
        out.insert(out.end(), in.begin() + frame.payload, in.begin() + frame.payload + frame.length);
        return opcode == 0x8;
    }

    boost::asio::io_context io;
    std::optional<boost::asio::ssl::context> tls;
    tcp::acceptor wsAcceptor{io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
    tcp::acceptor tcpAcceptor{io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)};
    std::mutex mutex;
    bool stopping = false;
    std::vector<int> open;
    std::vector<std::thread> threads;
};

}  // namespace ET
