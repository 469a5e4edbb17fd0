/*
 * Runs an HTTP or HTTPS file server on a background thread, with one coroutine per connection.
 * Start binds the socket, queues AcceptLoop and starts the thread; each accepted socket goes
 * through PlainConnection or SecureConnection into Serve, which reads a request, looks up its
 * fault, records it, builds the response with State::Answer and writes it as the fault dictates.
 * Callers' threads and the server thread meet in State, whose mutex guards the faults, canned
 * answers, counters and records. Stop has to join the thread before the acceptor and io_context
 * are destroyed, and the destructor relies on that order because the coroutines hold raw State
 * pointers.
 */
#include "engine/web/HttpFileServer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "engine/web/LoopbackCertificate.h"

namespace Engine {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// With as_tuple an Asio error arrives as the first element of the awaited result instead of being
// thrown, so a client hanging up is an ordinary branch in the coroutines below.
constexpr auto use = asio::as_tuple(asio::use_awaitable);
// The records kept for Requests(): the most recent ones, so a long-running server stays bounded.
constexpr size_t kKeptRequests = 1000;

// Returns 0 to 15, or -1 for a character that is not a hex digit; DecodePath relies on the
// negative value to reject the escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The decoded path of a request target (without its query); nullopt for a malformed escape.
std::optional<std::string> DecodePath(std::string_view target) {
    // When there is no '?', find gives npos and substr keeps the whole target.
    target = target.substr(0, target.find('?'));
    std::string path;
    for (size_t i = 0; i < target.size(); ++i) {
        if (target[i] != '%') {
            path += target[i];
            continue;
        }
        // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 rejects it, while "%41" has size
        // 3 and passes.
        if (i + 2 >= target.size()) return std::nullopt;
        int hi = HexValue(target[i + 1]);
        int lo = HexValue(target[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, which is '/'. Decoding happens once, so "%252e" becomes
        // the literal text "%2e" and is not decoded again.
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return path;
}

// A request path that names a file below the root: starts with "/", no "..", "\" or NUL.
bool IsPlainPath(const std::string& path) {
    // Expects the decoded path: an escaped "%2e%2e" is only recognisable as ".." after DecodePath.
    if (path.empty() || path[0] != '/') return false;
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
    size_t start = 1;
    // Compares whole segments, so "/a/../b" is refused but "/a..b" is allowed. The <= admits the
    // empty segment after a trailing slash, where start equals the size; compare accepts that
    // position.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

// Whether `inner` lies inside `outer` (both canonical).
bool IsInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // Compares path components rather than characters, so "/srv/data2" does not count as inside
    // "/srv/data". Equal paths do count as inside.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// The extension is matched case-sensitively: "a.JSON" is served as application/octet-stream.
std::string ContentType(const std::filesystem::path& path) {
    auto ext = path.extension().string();
    if (ext == ".json") return "application/json";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    if (ext == ".html") return "text/html; charset=utf-8";
    return "application/octet-stream";
}

}  // namespace

// Holds what the public methods and the connection coroutines share. The constructor fills in root
// and https before the server thread exists and nothing here changes them later, so they are read
// without the lock.
struct HttpFileServer::State {
    std::filesystem::path root;
    bool https = false;

    mutable std::mutex mutex;  // guards everything below it
    std::map<std::string, HttpFault> faults;
    std::map<std::string, HttpCannedResponse> canned;
    // std::less<> lets RequestCount look up a string_view without building a std::string.
    std::map<std::string, int, std::less<>> counts;
    int total = 0;
    std::deque<HttpRecordedRequest> requests;
    std::function<void(const HttpAccessEntry&)> accessLog;
    uint16_t port = 0;
    bool running = false;
    // Set by the first successful Start and not cleared by Stop, so a stopped server cannot be
    // started again.
    bool started = false;
    std::filesystem::path caFolder;
    std::filesystem::path caFile;

    // Owned by the server thread while it runs.
    std::optional<asio::io_context> io;
    std::optional<asio::ssl::context> ssl;
    // Refers to io, so it must be destroyed first; both Stop and the failure path in Start reset
    // it before io.
    std::optional<tcp::acceptor> acceptor;
    std::thread thread;

    // An entry for the exact path replaces the "*" entry entirely; their fields are not merged.
    // The result is a copy, so a request waiting out its delay keeps its fault even if ClearFault
    // runs meanwhile.
    HttpFault FaultFor(const std::string& path) const {
        std::lock_guard lock(mutex);
        auto it = faults.find(path);
        if (it != faults.end()) return it->second;
        it = faults.find("*");
        return it != faults.end() ? it->second : HttpFault{};
    }

    void Logged(const http::request<http::string_body>& req, const http::response<http::string_body>& res,
                uint64_t bytes) const {
        std::function<void(const HttpAccessEntry&)> log;
        {
            std::lock_guard lock(mutex);
            // Copied so the callback runs without the mutex: a slow log does not block other
            // threads' calls, and SetAccessLog can replace the function during a call.
            log = accessLog;
        }
        if (!log) return;
        // Beast encodes the version as major * 10 + minor: 11 splits into 1 and 1, giving
        // "HTTP/1.1". It is the version the client sent.
        const unsigned version = req.version();
        log(HttpAccessEntry{std::string(req.method_string()), std::string(req.target()),
                            "HTTP/" + std::to_string(version / 10) + "." + std::to_string(version % 10),
                            static_cast<int>(res.result_int()), bytes});
    }

    void Record(HttpRecordedRequest request) {
        std::lock_guard lock(mutex);
        ++counts[request.Path];
        ++total;
        // The 1001st record pushes out the oldest one. The counters above are separate, so they go
        // on past 1000.
        if (requests.size() == kKeptRequests) requests.pop_front();
        requests.push_back(std::move(request));
    }

    // Picks the response in order of precedence: an injected status wins even over a malformed
    // path, then comes the path check, then the method. A null path means DecodePath failed and
    // leads to 400.
    http::response<http::string_body> Answer(const http::request<http::string_body>& req,
                                             const std::optional<std::string>& path,
                                             const HttpFault& fault) const {
        http::response<http::string_body> res;
        res.version(11);
        res.set(http::field::server, "tessel-content");
        res.keep_alive(req.keep_alive());
        auto simple = [&](http::status status) {
            res.result(status);
            res.set(http::field::content_type, "text/plain; charset=utf-8");
            res.body() = std::string(http::obsolete_reason(status));
        };
        if (fault.Status != 0) {
            simple(static_cast<http::status>(fault.Status));
        } else if (!path || !IsPlainPath(*path)) {
            simple(http::status::bad_request);
        } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
            ServeFile(*path, res, simple);
        } else if (req.method() == http::verb::post || req.method() == http::verb::put) {
            std::lock_guard lock(mutex);
            auto it = canned.find(*path);
            // The fallback for a path with no canned answer is text/plain, unlike the
            // application/json default of HttpCannedResponse itself.
            HttpCannedResponse answer =
                it != canned.end() ? it->second : HttpCannedResponse{200, "", "text/plain"};
            res.result(static_cast<http::status>(answer.Status));
            res.set(http::field::content_type, answer.ContentType);
            res.body() = answer.Body;
        } else {
            simple(http::status::method_not_allowed);
        }
        // Sets Content-Length from the body, so it must come after the branches that fill the
        // body. Serve may then overwrite the length for HEAD or a length fault.
        res.prepare_payload();
        return res;
    }

    template <class Simple>
    void ServeFile(const std::string& path, http::response<http::string_body>& res, Simple& simple) const {
        std::error_code ec;
        auto canonicalRoot = std::filesystem::canonical(root, ec);
        // weakly_canonical resolves links but accepts a missing tail, so an absent file reaches
        // the 404 below. Resolving before the IsInside check catches links that lead out of the
        // folder, and also "//etc/x": its substr(1) is absolute, and appending an absolute path
        // replaces the root.
        auto file = std::filesystem::weakly_canonical(root / path.substr(1), ec);
        if (ec || !IsInside(file, canonicalRoot)) return simple(http::status::bad_request);
        if (!std::filesystem::is_regular_file(file, ec)) return simple(http::status::not_found);
        std::ifstream in(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // Tests the input stream, not the output one: inserting an empty file's buffer sets
        // failbit on `bytes`, yet an empty file is a valid 200. A file that could not be opened
        // has failbit on `in` and gives 500.
        if (!in.good() && !in.eof()) return simple(http::status::internal_server_error);
        res.result(http::status::ok);
        res.set(http::field::content_type, ContentType(file));
        res.body() = std::move(bytes).str();
    }
};

namespace {

using State = HttpFileServer::State;

// Handles the requests of one connection in sequence until an error, a fault or the keep-alive
// rule ends it. Returning is how the connection gets closed: the caller shuts the socket down
// afterwards.
template <class Stream>
asio::awaitable<void> Serve(State* state, Stream& stream) {
    // Lives outside the loop because a read may take in bytes of the next pipelined request, which
    // the next round must find here. The parser is made anew because it handles a single message.
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        // 64 << 20 is 67,108,864 bytes. A larger body makes the read fail, which ends the
        // connection with no answer and no record.
        parser.body_limit(64u << 20);
        auto [readError, readBytes] = co_await http::async_read(stream, buffer, parser, use);
        if (readError) co_return;
        const auto& req = parser.get();

        auto path = DecodePath(req.target());
        HttpRecordedRequest record;
        record.Method = std::string(req.method_string());
        record.Target = std::string(req.target());
        // After a malformed escape the raw target, query included, becomes the key for faults and
        // counts.
        record.Path = path.value_or(std::string(req.target()));
        for (const auto& field : req) {
            std::string name(field.name_string());
            for (auto& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // A header sent more than once keeps its last value, since each assignment overwrites
            // the previous one.
            record.Headers[name] = std::string(field.value());
        }
        record.Body = req.body();
        // Must precede Record, which moves the record and its Path away.
        auto fault = state->FaultFor(record.Path);
        state->Record(std::move(record));

        if (fault.DelayMs > 0) {
            // Suspends only this coroutine; the single server thread keeps serving other
            // connections during the delay.
            asio::steady_timer timer(co_await asio::this_coro::executor,
                                     std::chrono::milliseconds(fault.DelayMs));
            co_await timer.async_wait(use);
        }
        auto res = state->Answer(req, path, fault);
        bool head = req.method() == http::verb::head;
        if (head) {
            // The headers of a GET, no body.
            auto length = res.body().size();
            res.body().clear();
            res.content_length(length);
        }
        if (fault.DeclaredLengthDelta && !head) {
            const auto size = static_cast<int64_t>(res.body().size());
            // For a 100-byte body, a delta of -30 declares 70 and sends 70 bytes; +30 declares 130
            // and sends all 100; -200 is held at 0 and sends nothing. This branch comes before the
            // stall and truncate handling, so it takes precedence over them.
            const int64_t declared = std::max<int64_t>(0, size + *fault.DeclaredLengthDelta);
            res.content_length(static_cast<uint64_t>(declared));
            // The serializer writes only the headers; the body bytes go straight to the stream, so
            // their number can differ from the declared length.
            http::response_serializer<http::string_body> serializer(res);
            auto [headerError, headerBytes] = co_await http::async_write_header(stream, serializer, use);
            if (headerError) co_return;
            size_t part = static_cast<size_t>(std::min(size, declared));
            co_await asio::async_write(stream, asio::buffer(res.body().data(), part), use);
            co_return;
        }
        std::optional<uint64_t> cut =
            fault.StallAfterBytes ? fault.StallAfterBytes : fault.TruncateAfterBytes;
        // Bytes is the planned body size, since nothing has been sent yet: for a 100-byte body a
        // cut of 40 logs 40 and a cut of 500 logs 100.
        state->Logged(req, res,
                      head ? 0 : std::min<uint64_t>(cut.value_or(res.body().size()), res.body().size()));
        if (!cut || head) {
            auto [writeError, written] = co_await http::async_write(stream, res, use);
            if (writeError || !res.keep_alive()) co_return;
            continue;
        }
        // Headers with the full length, then only part of the body.
        http::response_serializer<http::string_body> serializer(res);
        auto [headerError, headerBytes] = co_await http::async_write_header(stream, serializer, use);
        if (headerError) co_return;
        size_t part = static_cast<size_t>(std::min<uint64_t>(*cut, res.body().size()));
        auto [bodyError, bodyBytes] =
            co_await asio::async_write(stream, asio::buffer(res.body().data(), part), use);
        if (bodyError || fault.TruncateAfterBytes) co_return;
        // Stalled: wait for the client to give up (or the server to stop).
        char sink[512];
        // Reads and discards whatever the client sends, as only a read reveals that it has closed.
        // If the server stops first, the coroutine is destroyed while suspended here.
        for (;;) {
            auto [waitError, n] = co_await stream.async_read_some(asio::buffer(sink), use);
            if (waitError) co_return;
        }
    }
}

asio::awaitable<void> PlainConnection(State* state, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    try {
        co_await Serve(state, stream);
    } catch (const std::exception&) {
        // A failing connection ends alone; the server goes on.
    }
    // Also reached after an exception, because the catch above absorbs it. The shutdown error is
    // dropped, as the client may already have disconnected.
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> SecureConnection(State* state, tcp::socket socket) {
    // Uses the shared TLS context, which Stop leaves in place, so it outlives the connections
    // destroyed with the io_context.
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *state->ssl);
    try {
        auto [handshakeError] = co_await stream.async_handshake(asio::ssl::stream_base::server, use);
        if (!handshakeError) co_await Serve(state, stream);
    } catch (const std::exception&) {
    }
    // No close_notify exchange: a client that went away would keep it waiting.
    beast::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> AcceptLoop(State* state) {
    for (;;) {
        auto [error, socket] = co_await state->acceptor->async_accept(use);
        if (error == asio::error::operation_aborted || !state->acceptor->is_open()) co_return;
        if (error) continue;
        auto executor = state->io->get_executor();
        if (state->https) {
            // Each connection gets its own detached coroutine, so a stalled or delayed one does
            // not hold up accepting. They all run on the one thread that calls run(), so they need
            // no locking among themselves.
            asio::co_spawn(executor, SecureConnection(state, std::move(socket)), asio::detached);
        } else {
            asio::co_spawn(executor, PlainConnection(state, std::move(socket)), asio::detached);
        }
    }
}

void WriteCaFile(State& state, const std::string& pem) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessel-https-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, hence the writable buffer, and creates the folder with
    // access for its owner only.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("Cannot make a folder for the CA file");
    // Stored before the file is written, so the destructor can remove the folder even if writing
    // fails.
    state.caFolder = pattern;
    state.caFile = state.caFolder / "loopback-ca.pem";
    std::ofstream out(state.caFile, std::ios::binary);
    out << pem;
    // Closing before the check flushes the buffer, so a write error such as a full disk is noticed
    // here.
    out.close();
    if (!out) throw std::runtime_error("Cannot write the CA file " + state.caFile.string());
}

}  // namespace

HttpFileServer::HttpFileServer(std::filesystem::path folder, Scheme serverScheme)
    : root(std::move(folder)), scheme(serverScheme), state(std::make_shared<State>()) {
    state->root = root;
    state->https = scheme == Scheme::Https;
}

HttpFileServer::~HttpFileServer() {
    Stop();
    if (!state->caFolder.empty()) {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(state->caFolder, ignored);
    }
}

// Holds the mutex throughout, so concurrent calls cannot both start the server. The socket is
// already listening on return, so a client may connect at once.
void HttpFileServer::Start(uint16_t port) {
    std::lock_guard lock(state->mutex);
    if (state->started) throw std::runtime_error("The HTTP file server has already been started");
    try {
        // Once ssl is set, a retry after a taken port reuses the same certificate and CA file. It
        // is set last in this block, so a failure before that makes the next attempt create them
        // again.
        if (state->https && !state->ssl) {
            auto certificate = LoopbackCertificate::Create();
            asio::ssl::context ssl(asio::ssl::context::tls_server);
            ssl.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                            asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                            asio::ssl::context::no_tlsv1_1);
            ssl.use_certificate_chain(asio::buffer(certificate.ServerChainPem));
            ssl.use_private_key(asio::buffer(certificate.ServerPrivateKeyPem), asio::ssl::context::pem);
            WriteCaFile(*state, certificate.CaCertificatePem);
            state->ssl.emplace(std::move(ssl));
        }
        state->io.emplace(1);
        state->acceptor.emplace(*state->io);
        tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
        state->acceptor->open(endpoint.protocol());
        state->acceptor->set_option(asio::socket_base::reuse_address(true));
        state->acceptor->bind(endpoint);
        state->acceptor->listen();
        // With port 0 the system chooses the port, so the real number has to be read back from the
        // socket.
        state->port = state->acceptor->local_endpoint().port();
    } catch (const std::exception& e) {
        // Nothing is left half started: a later Start (on another port, say) can succeed.
        state->acceptor.reset();
        state->io.reset();
        // A socket error says what happened ("Address already in use"); its what() also names the
        // library's source file, which tells the user nothing.
        const auto* system = dynamic_cast<const boost::system::system_error*>(&e);
        throw std::runtime_error("Cannot serve on 127.0.0.1:" + std::to_string(port) + ": " +
                                 (system ? system->code().message() : std::string(e.what())));
    }
    state->started = true;
    // Queued before the thread starts, because run() returns at once when an io_context has no
    // work.
    asio::co_spawn(*state->io, AcceptLoop(state.get()), asio::detached);
    state->running = true;
    State* s = state.get();
    state->thread = std::thread([s] { s->io->run(); });
}

void HttpFileServer::Stop() {
    {
        std::lock_guard lock(state->mutex);
        if (!state->running) return;
        // Cleared under the lock so that a later call returns early instead of joining the thread
        // twice.
        state->running = false;
    }
    // The mutex must be released by now: the server thread locks it while handling requests, and
    // joining with it held could deadlock.
    state->io->stop();
    state->thread.join();
    // Destroying the io_context destroys the connections still open (stalled ones too), which
    // closes their sockets.
    state->acceptor.reset();
    state->io.reset();
}

bool HttpFileServer::IsRunning() const {
    std::lock_guard lock(state->mutex);
    return state->running;
}

uint16_t HttpFileServer::Port() const {
    std::lock_guard lock(state->mutex);
    return state->port;
}

std::string HttpFileServer::BaseUrl() const {
    // Port() takes the mutex, which is not recursive, so this method must not hold it. Before a
    // successful Start the URL ends in ":0".
    return std::string(scheme == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(Port());
}

std::filesystem::path HttpFileServer::CaFile() const {
    std::lock_guard lock(state->mutex);
    // Empty until Start has written the file; the path stays valid after Stop, until the
    // destructor removes the folder.
    return state->caFile;
}

void HttpFileServer::SetFault(const std::string& path, HttpFault fault) {
    std::lock_guard lock(state->mutex);
    // Replaces the previous fault for the path as a whole, so fields left at their defaults switch
    // those effects off.
    state->faults[path] = fault;
}

void HttpFileServer::ClearFault(const std::string& path) {
    std::lock_guard lock(state->mutex);
    // Removes only this entry: a path cleared here falls back to the "*" fault if there is one,
    // and passing "*" leaves the exact paths' faults in place.
    state->faults.erase(path);
}

void HttpFileServer::ClearFaults() {
    std::lock_guard lock(state->mutex);
    state->faults.clear();
}

void HttpFileServer::SetCannedResponse(const std::string& path, HttpCannedResponse response) {
    std::lock_guard lock(state->mutex);
    // Matched against the exact decoded path; unlike faults, canned answers have no "*" entry.
    state->canned[path] = std::move(response);
}

int HttpFileServer::RequestCount(std::string_view path) const {
    std::lock_guard lock(state->mutex);
    auto it = state->counts.find(path);
    return it == state->counts.end() ? 0 : it->second;
}

int HttpFileServer::TotalRequestCount() const {
    std::lock_guard lock(state->mutex);
    return state->total;
}

void HttpFileServer::SetAccessLog(std::function<void(const HttpAccessEntry&)> log) {
    std::lock_guard lock(state->mutex);
    state->accessLog = std::move(log);
}

std::vector<HttpRecordedRequest> HttpFileServer::Requests() const {
    std::lock_guard lock(state->mutex);
    // Returns copies made under the lock, so the caller's list does not change as new requests
    // arrive.
    return {state->requests.begin(), state->requests.end()};
}

void HttpFileServer::ResetRequests() {
    std::lock_guard lock(state->mutex);
    // Counts, total and records are cleared under one lock so they stay consistent with each
    // other; faults and canned answers are kept.
    state->counts.clear();
    state->total = 0;
    state->requests.clear();
}

}  // namespace Engine
