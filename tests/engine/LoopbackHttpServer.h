#pragma once
// A tiny HTTP/1.1 server on 127.0.0.1 (a free port) for the web request tests: one thread, one
// connection at a time, "Connection: close". Routes are set before or while it runs; each route has a
// status, a body, extra headers and faults (a stall after N body bytes that holds the connection open
// until the server stops or the stall is released). It counts requests per path and keeps the last
// request body and content type. Test code only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace EngineTest {

class LoopbackHttpServer {
public:
    struct Route {
        int status = 200;
        std::string body;
        std::string headers;         // extra header lines, each ending in "\r\n"
        long stallAfter = -1;        // send this many body bytes, then hold the connection
        bool announceLength = true;  // false: no Content-Length, the body ends when the connection closes
    };

    LoopbackHttpServer() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free one; getsockname reads the choice back for Url.
        address.sin_port = 0;
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        // Started last, when the socket listens and every member is constructed, as Serve uses
        // them at once.
        thread = std::thread([this] { Serve(); });
    }
    // The order matters: the thread must have ended before the listener it polls is closed.
    ~LoopbackHttpServer() {
        stopping = true;
        thread.join();
        ::close(listener);
    }
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    [[nodiscard]] std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }
    // Replaces the route for later requests; one already being answered works on its own copy.
    void Set(const std::string& path, Route route) {
        std::lock_guard lock(mutex);
        routes[path] = std::move(route);
    }
    [[nodiscard]] int Count(const std::string& path) {
        std::lock_guard lock(mutex);
        // Looking up an unseen path adds it with a count of 0.
        return counts[path];
    }
    [[nodiscard]] std::string LastBody() {
        std::lock_guard lock(mutex);
        return lastBody;
    }
    [[nodiscard]] std::string LastContentType() {
        std::lock_guard lock(mutex);
        return lastContentType;
    }
    // Ends the stalls in progress; later requests stall again.
    void ReleaseStalls() { ++stallGeneration; }

private:
    void Serve() {
        while (!stopping) {
            pollfd p{listener, POLLIN, 0};
            // Waits at most 20 ms at a time, so that a stop is noticed even when no client
            // connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            int client = ::accept(listener, nullptr, nullptr);
            if (client < 0) continue;
            Handle(client);
            ::close(client);
        }
    }

    // Collects bytes until the headers and the announced body are complete. Returns false if the
    // client closes early, the read fails or the server stops; the caller then records nothing and
    // sends no reply.
    bool ReadRequest(int client, std::string& head, std::string& body) {
        std::string data;
        char buffer[4096];
        size_t headEnd = std::string::npos;
        size_t contentLength = 0;
        while (!stopping) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            data.append(buffer, size_t(n));
            // The header is parsed once, when the blank line has arrived; later reads only add
            // body bytes.
            if (headEnd == std::string::npos) {
                headEnd = data.find("\r\n\r\n");
                if (headEnd == std::string::npos) continue;
                head = data.substr(0, headEnd);
                std::string lower = head;
                for (auto& c : lower)
                    c = char(std::tolower(static_cast<unsigned char>(c)));
                size_t at = lower.find("content-length:");
                // The name with its colon is 15 characters long, and stoul skips the space after
                // it. Without this header the length stays 0 and the request ends at the blank
                // line.
                if (at != std::string::npos) contentLength = std::stoul(lower.substr(at + 15));
            }
            // The 4 is the blank line's \"\\r\\n\\r\\n\": with headEnd 50 and a 12-byte body, 66
            // bytes are needed.
            if (data.size() >= headEnd + 4 + contentLength) {
                body = data.substr(headEnd + 4, contentLength);
                return true;
            }
        }
        return false;
    }

    void Handle(int client) {
        std::string head, body;
        if (!ReadRequest(client, head, body)) return;
        size_t first = head.find(' ');
        size_t second = head.find(' ', first + 1);
        std::string path = head.substr(first + 1, second - first - 1);
        size_t query = path.find('?');
        if (query != std::string::npos) path.resize(query);
        Route route;
        {
            std::lock_guard lock(mutex);
            ++counts[path];
            lastBody = body;
            std::string lower = head;
            for (auto& c : lower)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            size_t at = lower.find("content-type:");
            lastContentType.clear();
            if (at != std::string::npos) {
                size_t end = head.find("\r\n", at);
                lastContentType = head.substr(at + 13, end - at - 13);
                while (!lastContentType.empty() && lastContentType.front() == ' ')
                    lastContentType.erase(0, 1);
            }
            auto it = routes.find(path);
            if (it == routes.end()) {
                route.status = 404;
                route.body = "not found";
            } else {
                route = it->second;
            }
        }
        std::string length =
            route.announceLength ? "Content-Length: " + std::to_string(route.body.size()) + "\r\n" : "";
        std::string reply = "HTTP/1.1 " + std::to_string(route.status) + " X\r\n" + length +
                            "Connection: close\r\n" + route.headers + "\r\n";
        size_t bodyBytes =
            route.stallAfter >= 0 ? std::min(route.body.size(), size_t(route.stallAfter)) : route.body.size();
        reply += route.body.substr(0, bodyBytes);
        // Read before the bytes go out: a client that sees them may release the stall at once.
        const int generation = stallGeneration;
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        if (route.stallAfter < 0) return;
        while (!stopping && stallGeneration == generation)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<int> stallGeneration{0};
    std::thread thread;
    std::mutex mutex;
    std::map<std::string, Route> routes;
    std::map<std::string, int> counts;
    std::string lastBody;
    std::string lastContentType;
};

}  // namespace EngineTest
