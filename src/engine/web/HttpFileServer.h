#pragma once
// A small HTTP/1.1 server on 127.0.0.1 that serves the files of one folder, over plain HTTP or over
// HTTPS, for the demo and the tests. It runs on a thread of its own (Boost.Beast on one Asio
// io_context), so a client on the main thread, blocking or polled, is answered without the main
// thread doing anything for the server; tests never need to sleep for it.
//
//   Engine::HttpFileServer server(contentFolder, Engine::HttpFileServer::Scheme::Https);
//   server.Start();                           // binds 127.0.0.1 on a free port
//   url = server.BaseUrl() + "/catalog.json"; // "https://127.0.0.1:PORT/catalog.json"
//   caFile = server.CaFile();                 // hand this to the client: verification stays on
//
// Requests: GET and HEAD serve the file at the decoded path below the folder (404 when missing; 400
// for a path that is not plain: "..", "\", NUL, or one that leaves the folder through a link); POST
// (and PUT) records its body and answers with the canned response set for the path (200, empty body
// by default); other methods get 405. Connections are kept alive as HTTP/1.1 asks.
//
// Fault injection, per exact path (without the query), or for every path with "*":
// - Status: answer with this status (and a short text body) instead of the file;
// - StallAfterBytes: send the headers (with the full length) and that many body bytes, then send
//   nothing more, holding the connection until the client closes it or the server stops;
// - TruncateAfterBytes: send the headers and that many body bytes, then close the connection;
// - DelayMs: wait that long (on the server's thread) before answering;
// - DeclaredLengthDelta: a Content-Length that is off by this many bytes: a shorter one is followed
//   by that many bytes, a longer one by the whole file; either way the connection then closes.
// Every request is counted by path and recorded (method, target, headers, body) before any fault;
// the most recent 1000 records are kept.
//
// HTTPS: Start() makes a fresh CA and a certificate for 127.0.0.1 (LoopbackCertificate) and writes
// the CA certificate to CaFile(), a file in a private folder the server removes when it is destroyed.
//
// Thread safety: every public operation may be called from any thread; faults and canned responses
// take effect for requests that arrive afterwards. Stop() (and the destructor) end all connections,
// stalled ones included, and join the server's thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

struct HttpFault {
    int Status = 0;  // 0: none
    std::optional<uint64_t> StallAfterBytes;
    std::optional<uint64_t> TruncateAfterBytes;
    int DelayMs = 0;
    std::optional<int64_t> DeclaredLengthDelta;
};

struct HttpCannedResponse {
    int Status = 200;
    std::string Body;
    std::string ContentType = "application/json";
};

struct HttpRecordedRequest {
    std::string Method;
    std::string Target;                          // as sent, query included
    std::string Path;                            // decoded, without the query
    std::map<std::string, std::string> Headers;  // names in lower case
    std::string Body;
};

// One answered request, for an access log: the request line's method and target, the status and the
// number of body bytes sent (0 for HEAD).
struct HttpAccessEntry {
    std::string Method;
    std::string Target;
    std::string Version;  // "HTTP/1.1"
    int Status = 0;
    uint64_t Bytes = 0;
};

class HttpFileServer {
public:
    enum class Scheme { Http, Https };

    explicit HttpFileServer(std::filesystem::path root, Scheme scheme = Scheme::Http);
    ~HttpFileServer();
    HttpFileServer(const HttpFileServer&) = delete;
    HttpFileServer& operator=(const HttpFileServer&) = delete;

    // Binds 127.0.0.1 on `port` (0: a free one) and starts serving. Raises std::runtime_error when
    // it cannot (the port is taken, the certificate cannot be made), leaving the server as it was, so
    // Start may be called again; once a Start has succeeded, another one is an error.
    void Start(uint16_t port = 0);
    // Ends every connection and the server's thread. Safe to call twice.
    void Stop();
    [[nodiscard]] bool IsRunning() const;

    [[nodiscard]] uint16_t Port() const;
    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
    [[nodiscard]] std::string BaseUrl() const;
    // The PEM file of the CA that signed the server's certificate (HTTPS only; empty for HTTP).
    [[nodiscard]] std::filesystem::path CaFile() const;
    [[nodiscard]] const std::filesystem::path& Root() const { return root; }

    void SetFault(const std::string& path, HttpFault fault);
    void ClearFault(const std::string& path);
    void ClearFaults();
    // The answer to POST requests on `path` (any method other than GET and HEAD).
    void SetCannedResponse(const std::string& path, HttpCannedResponse response);

    // Requests received for `path` (decoded, without the query) since the start or the last reset.
    [[nodiscard]] int RequestCount(std::string_view path) const;
    [[nodiscard]] int TotalRequestCount() const;
    // The most recent requests (up to 1000), oldest first.
    [[nodiscard]] std::vector<HttpRecordedRequest> Requests() const;
    void ResetRequests();
    // Called on the server's thread for every request once its answer is made (before it is sent);
    // null: none. It must not call back into the server.
    void SetAccessLog(std::function<void(const HttpAccessEntry&)> log);

    struct State;  // shared with the connections; defined in the source

private:
    std::filesystem::path root;
    Scheme scheme;
    std::shared_ptr<State> state;
};

}  // namespace Engine
