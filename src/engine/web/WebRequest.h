#pragma once
// One HTTP(S) request on libcurl's multi interface: GET into a download handler (all bytes in memory,
// or a handler of the caller's that consumes them as they come, such as a bundle being opened), or
// POST of a body with a content type. No threads: WebRequestEngine drives every request from the
// frame (or from a blocking wait that polls it), and completion callbacks run inside that poll.
//
//   auto request = Engine::WebRequest::Get("https://127.0.0.1:8443/catalog.json");
//   request->timeout = 10;                          // seconds; 0: none
//   auto operation = request->SendWebRequest();     // starts at once
//   operation->AddCompleted([](Engine::WebRequestAsyncOperation& op) { ... op.Request().Text() ... });
//
// TLS: the peer certificate and host name are always verified, against the system's CA store or the
// CA file set for the request or for the process (SetDefaultCaFile). A certificate handler is a
// further check of the verified leaf certificate (pinning): it may refuse a certificate, never accept
// one that verification refused.
//
// Ownership: requests and operations are shared; the engine keeps a request alive while it is in
// flight. Dispose() (or Abort()) ends a request in flight. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/trace/TraceSpan.h"

namespace Engine {

class WebRequest;
class WebRequestAsyncOperation;

// Receives the body of a response as it arrives.
class DownloadHandler {
public:
    virtual ~DownloadHandler() = default;
    // Called for each piece of the body; false stops the request with a data-processing error.
    virtual bool ReceiveData(const uint8_t* data, size_t size) = 0;
    // Called once the whole body has arrived with a success code, before the completion callbacks.
    // False fails the request with a data-processing error and `Error()` as its text.
    virtual bool CompleteContent() { return true; }
    [[nodiscard]] virtual std::string Error() const { return {}; }
    // The bytes kept so far; handlers that do not keep them return an empty list.
    [[nodiscard]] virtual const std::vector<uint8_t>& Data() const;
    [[nodiscard]] std::string Text() const { return {Data().begin(), Data().end()}; }
    // True once CompleteContent succeeded.
    [[nodiscard]] bool IsDone() const noexcept { return done; }

private:
    friend class WebRequest;
    bool done = false;
};

// Keeps every byte of the body in memory (the "buffer handler").
class DownloadHandlerBuffer final : public DownloadHandler {
public:
    bool ReceiveData(const uint8_t* data, size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    [[nodiscard]] const std::vector<uint8_t>& Data() const override { return bytes; }

private:
    std::vector<uint8_t> bytes;
};

// A further check of the server's certificate after TLS verification succeeded.
class CertificateHandler {
public:
    virtual ~CertificateHandler() = default;
    // `certificateDer`: the leaf certificate, DER-encoded. False refuses the connection.
    virtual bool ValidateCertificate(const std::vector<uint8_t>& certificateDer) = 0;
};

enum class WebRequestResult { InProgress, Success, ConnectionError, ProtocolError, DataProcessingError };

class WebRequest : public std::enable_shared_from_this<WebRequest> {
public:
    static constexpr int DefaultRedirectLimit = 32;

    [[nodiscard]] static std::shared_ptr<WebRequest> Get(std::string url);
    [[nodiscard]] static std::shared_ptr<WebRequest> Post(std::string url, std::string body,
                                                          std::string contentType);
    ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    // Settings, read when the request is sent.
    std::string url;
    std::string method = "GET";
    std::string body;
    std::map<std::string, std::string> headers;
    // Whole-request time-out in seconds; 0 or less: none.
    int timeout = 0;
    // Most redirects followed; 0 follows none.
    int redirectLimit = DefaultRedirectLimit;
    // CA bundle for verification; empty: the process default, else the system store.
    std::string caFile;
    std::shared_ptr<DownloadHandler> downloadHandler = std::make_shared<DownloadHandlerBuffer>();
    std::shared_ptr<CertificateHandler> certificateHandler;
    // When set (32 hexadecimal digits), the body must have this content hash: the first 128 bits of
    // its SHA-256. A body that does not fails with DataProcessingError before the handler completes.
    std::string expectedContentHash;
    // Most body bytes taken from a response with a success code; 0: no limit. A body announced
    // (Content-Length) or grown past it stops the transfer: DataProcessingError, BodyTooLarge(), and
    // the handler is given nothing beyond the limit. Error bodies (4xx, 5xx) are never kept, so
    // they are not limited.
    uint64_t maxBodyBytes = 0;
    // When false, Dispose leaves the download handler to whoever else holds it.
    bool disposeDownloadHandlerOnDispose = true;
    bool disposeCertificateHandlerOnDispose = true;

    // Starts the request. Throws std::logic_error when it was sent before or disposed.
    std::shared_ptr<WebRequestAsyncOperation> SendWebRequest();
    // Ends a request in flight as a connection error "Request aborted" (its completion callbacks
    // run inside this call). Does nothing when not in flight.
    void Abort();
    // Aborts if in flight and lets go of the handlers (unless told to keep them).
    void Dispose();

    [[nodiscard]] WebRequestResult Result() const noexcept { return result; }
    [[nodiscard]] bool IsDone() const noexcept { return result != WebRequestResult::InProgress; }
    // Empty on success; otherwise the reason ("Request timeout", "HTTP/1.1 404 Not Found", the TLS
    // or connection failure).
    [[nodiscard]] const std::string& Error() const noexcept { return error; }
    // 0 until a status line has been received.
    [[nodiscard]] long ResponseCode() const noexcept { return responseCode; }
    [[nodiscard]] uint64_t DownloadedBytes() const noexcept { return downloadedBytes; }
    // True when the transfer was stopped because the body went over maxBodyBytes.
    [[nodiscard]] bool BodyTooLarge() const noexcept { return bodyTooLarge; }
    // True when the request ended at its time-out ("Request timeout").
    [[nodiscard]] bool TimedOut() const noexcept { return timedOut; }
    // Received body bytes over the announced length; 0 while unknown, 1 once done.
    [[nodiscard]] float DownloadProgress() const noexcept;
    [[nodiscard]] const std::vector<uint8_t>& Data() const;
    [[nodiscard]] std::string Text() const;
    [[nodiscard]] bool IsDisposed() const noexcept { return disposed; }

    // Process-wide CA bundle used when a request names none (the client's settings set it).
    static void SetDefaultCaFile(std::string path);
    [[nodiscard]] static const std::string& DefaultCaFile();

    // The content hash of `bytes`: the first 128 bits of their SHA-256, as 32 lowercase hex digits.
    [[nodiscard]] static std::string ContentHash(const uint8_t* bytes, size_t size);

private:
    friend class WebRequestEngine;
    WebRequest() = default;

    // Called by the engine.
    void Begin(void* easy);
    bool Receive(const char* data, size_t size);
    void Finish(int curlCode, const char* errorBuffer);
    void Fail(WebRequestResult kind, std::string text);

    WebRequestResult result = WebRequestResult::InProgress;
    std::string error;
    long responseCode = 0;
    uint64_t downloadedBytes = 0;
    int64_t expectedBytes = -1;
    bool sent = false;
    bool disposed = false;
    bool handlerFailed = false;
    bool bodyTooLarge = false;
    bool timedOut = false;
    // Held while in flight, so completion callbacks run even when nobody else keeps the operation.
    std::shared_ptr<WebRequestAsyncOperation> operation;
    // The curl handle while in flight (CURL*).
    void* easy = nullptr;
    // Headers in curl's list form while in flight (curl_slist*).
    void* headerList = nullptr;
    // The running SHA-256 of the body while an expected hash is set (EVP_MD_CTX*).
    void* digest = nullptr;
    // curl's text for the last failure of the transfer.
    std::vector<char> errorBuffer;
    // From send to completion, while a trace records.
    AsyncTraceSpan traceSpan;
};

// The progress of a sent request; completion callbacks run once, when it is done.
class WebRequestAsyncOperation {
public:
    using Callback = std::function<void(WebRequestAsyncOperation&)>;

    explicit WebRequestAsyncOperation(std::shared_ptr<WebRequest> request) : request(std::move(request)) {}

    [[nodiscard]] WebRequest& Request() const noexcept { return *request; }
    [[nodiscard]] const std::shared_ptr<WebRequest>& RequestPtr() const noexcept { return request; }
    [[nodiscard]] bool IsDone() const noexcept { return request->IsDone(); }
    [[nodiscard]] float Progress() const noexcept { return request->DownloadProgress(); }

    // Returns an id for RemoveCompleted. Not called when already done.
    int AddCompleted(Callback callback);
    void RemoveCompleted(int id);

private:
    friend class WebRequest;
    void RunCompleted();

    std::shared_ptr<WebRequest> request;
    std::vector<std::pair<int, Callback>> completed;
    int nextId = 1;
};

}  // namespace Engine
