#pragma once
// Test helper: a web-socket server written directly on Beast (blocking calls, its own thread) for one
// connection on 127.0.0.1. It reads the upgrade request, lets Beast answer it, then runs the test's
// script on the open stream; what the script throws is kept as `Failure()`. Beast refuses frames
// that break the protocol (an unmasked client frame, a control frame inside a data frame), so a
// script that reads what a channel wrote checks the channel's framing too.
// The destructor wakes a blocked call (shutdown of the sockets) and joins the thread.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace ET {

class BeastWsPeer {
public:
    using Socket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
    using Script = std::function<void(Socket&)>;

    // `receiveBuffer`, when not 0, is the socket's receive buffer size: a small one keeps a large
    // write from the channel in flight while the script is not reading.
    explicit BeastWsPeer(Script script, int receiveBuffer = 0) {
        using boost::asio::ip::tcp;
        tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor.open(endpoint.protocol());
        if (receiveBuffer > 0)
            acceptor.set_option(boost::asio::socket_base::receive_buffer_size(receiveBuffer));
        acceptor.bind(endpoint);
        acceptor.listen();
        thread = std::thread([this, s = std::move(script)] { Run(s); });
    }

    ~BeastWsPeer() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            ::shutdown(acceptor.native_handle(), SHUT_RDWR);
            if (connection >= 0) ::shutdown(connection, SHUT_RDWR);
        }
        thread.join();
    }

    BeastWsPeer(const BeastWsPeer&) = delete;
    BeastWsPeer& operator=(const BeastWsPeer&) = delete;

    [[nodiscard]] std::string Url(const std::string& path) const {
        return "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + path;
    }
    // The script has returned (or thrown).
    [[nodiscard]] bool Done() const { return done.load(); }
    [[nodiscard]] std::string Failure() {
        std::lock_guard lock(mutex);
        return failure;
    }

private:
    void Run(const Script& script) {
        std::optional<Socket> ws;
        try {
            boost::asio::ip::tcp::socket socket(io);
            acceptor.accept(socket);
            {
                std::lock_guard lock(mutex);
                if (stopping) throw std::runtime_error("stopped");
                connection = socket.native_handle();
            }
            boost::beast::flat_buffer buffer;
            boost::beast::http::request<boost::beast::http::string_body> request;
            boost::beast::http::read(socket, buffer, request);
            // A client sends nothing before the upgrade is answered.
            if (buffer.size() != 0) throw std::runtime_error("bytes before the upgrade was answered");
            ws.emplace(std::move(socket));
            ws->accept(request);
            script(*ws);
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            failure = e.what();
        }
        {
            // Forgotten before the socket closes, so that the destructor never shuts down a reused
            // descriptor number.
            std::lock_guard lock(mutex);
            connection = -1;
        }
        ws.reset();
        done = true;
    }

    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor{io};
    std::mutex mutex;
    bool stopping = false;
    int connection = -1;
    std::string failure;
    std::atomic<bool> done = false;
    std::thread thread;
};

}  // namespace ET
