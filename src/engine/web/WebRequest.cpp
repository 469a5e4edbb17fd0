/*
 * Carries one HTTP request from its settings to a single final result. SendWebRequest creates the
 * operation and hands the request to the engine, which calls Begin with a curl handle, Receive for
 * the pieces of the body and Finish at the end. Receive runs inside curl and can only refuse data,
 * so it leaves a flag that Finish turns into the error text. Success in Finish and failure in Fail
 * end in the same order: off the engine, result set, callbacks run, so a callback sees a request
 * that is done.
 */
#include "engine/web/WebRequest.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cctype>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "engine/web/WebRequestEngine.h"

namespace Engine {

namespace {

// A static inside the function is built on first use, so the path can be set or read while other
// statics are still being initialised.
std::string& DefaultCaFileSlot() {
    static std::string path;
    return path;
}

// An unlisted code gives an empty string, not null: Finish reads its first character to choose
// between "HTTP/1.1 404 Not Found" and a bare "HTTP/1.1 418".
const char* ReasonPhrase(long code) {
    switch (code) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        default:
            return "";
    }
}

}  // namespace

// The shared empty list gives handlers that keep nothing a reference that stays valid after the
// call.
const std::vector<uint8_t>& DownloadHandler::Data() const {
    static const std::vector<uint8_t> none;
    return none;
}

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<WebRequest> request(new WebRequest());
    request->url = std::move(url);
    return request;
}

std::shared_ptr<WebRequest> WebRequest::Post(std::string url, std::string body, std::string contentType) {
    std::shared_ptr<WebRequest> request(new WebRequest());
    request->url = std::move(url);
    request->method = "POST";
    request->body = std::move(body);
    request->headers["Content-Type"] = std::move(contentType);
    return request;
}

WebRequest::~WebRequest() {
    // Freeing a null context does nothing. No curl handle needs releasing here: the engine's list
    // owns the request while one is set.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(digest));
}

namespace {

std::string HexPrefix(const unsigned char* hash) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    // Sixteen bytes give 32 digits, high half first: 0xA7 becomes "a7". The hash must hold at
    // least 16 bytes.
    for (int i = 0; i < 16; ++i) {
        text += digits[hash[i] >> 4];
        text += digits[hash[i] & 15];
    }
    return text;
}

bool SameHash(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // Letter case is ignored, so an expected hash in capitals matches the lowercase digits of
        // HexPrefix. The casts matter because std::tolower is undefined for negative char values.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::string WebRequest::ContentHash(const uint8_t* bytes, size_t size) {
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes, size, hash, &length, EVP_sha256(), nullptr);
    return HexPrefix(hash);
}

std::shared_ptr<WebRequestAsyncOperation> WebRequest::SendWebRequest() {
    if (disposed) throw std::logic_error("The web request has been disposed.");
    if (sent) throw std::logic_error("The web request has already been sent.");
    // Set before the start and never cleared, so a request is good for one sending even if that
    // fails at once.
    sent = true;
    if (TraceRecorder::Active()) traceSpan = AsyncTraceSpan("web", method, TraceSafeUrl(url));
    auto op = std::make_shared<WebRequestAsyncOperation>(shared_from_this());
    // Must be stored before Start: a "file:" request finishes inside that call, and Finish takes
    // the operation from here. Request and operation own each other until the end, when moving the
    // member out breaks the cycle.
    operation = op;
    WebRequestEngine::Instance().Start(shared_from_this());
    return op;
}

void WebRequest::Abort() {
    // The handle is set only in flight, so this covers requests not yet sent and those already
    // finished.
    if (!easy) return;
    Fail(WebRequestResult::ConnectionError, "Request aborted");
}

void WebRequest::Dispose() {
    if (disposed) return;
    // Comes before the handlers are dropped, so completion callbacks run by the abort can still
    // read the data received so far.
    Abort();
    disposed = true;
    if (disposeDownloadHandlerOnDispose) downloadHandler.reset();
    if (disposeCertificateHandlerOnDispose) certificateHandler.reset();
}

float WebRequest::DownloadProgress() const noexcept {
    if (IsDone()) return 1.0f;
    if (expectedBytes <= 0) return 0.0f;
    float progress = float(double(downloadedBytes) / double(expectedBytes));
    // Held below 1 until the result is set: 50 of 200 bytes give 0.25, while all 200 give 0.999,
    // since the hash check and the handler's completion are still to come.
    return progress < 1.0f ? progress : 0.999f;
}

const std::vector<uint8_t>& WebRequest::Data() const {
    static const std::vector<uint8_t> none;
    return downloadHandler ? downloadHandler->Data() : none;
}

std::string WebRequest::Text() const {
    return {Data().begin(), Data().end()};
}

void WebRequest::SetDefaultCaFile(std::string path) {
    DefaultCaFileSlot() = std::move(path);
}

const std::string& WebRequest::DefaultCaFile() {
    return DefaultCaFileSlot();
}

void WebRequest::Begin(void* handle) {
    easy = handle;
}

bool WebRequest::Receive(const char* data, size_t size) {
    // The status and length are asked for with the first piece. A "file:" transfer has no status,
    // so the code stays 0 and the question is repeated for each piece.
    if (responseCode == 0) {
        curl_easy_getinfo(static_cast<CURL*>(easy), CURLINFO_RESPONSE_CODE, &responseCode);
        curl_off_t length = -1;
        if (curl_easy_getinfo(static_cast<CURL*>(easy), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
            CURLE_OK)
            expectedBytes = length;
    }
    // An error body is counted but not handed to the handler.
    if (responseCode >= 400) {
        downloadedBytes += size;
        return true;
    }
    // An unknown length is negative and must be ruled out before the cast, which would turn it
    // into a huge number.
    const bool announcedTooLarge = expectedBytes > 0 && uint64_t(expectedBytes) > maxBodyBytes;
    // The piece is tested before it is counted or passed on: with a limit of 100 and 90 bytes
    // taken, a piece of 20 is refused whole and the count stays 90.
    if (maxBodyBytes > 0 && (announcedTooLarge || downloadedBytes + size > maxBodyBytes)) {
        bodyTooLarge = true;
        return false;
    }
    downloadedBytes += size;
    if (!expectedContentHash.empty()) {
        // Created with the first piece, so an empty body leaves it null; Finish handles that case.
        if (!digest) {
            digest = EVP_MD_CTX_new();
            EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(digest), EVP_sha256(), nullptr);
        }
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(digest), data, size);
    }
    if (!downloadHandler) return true;
    if (!downloadHandler->ReceiveData(reinterpret_cast<const uint8_t*>(data), size)) {
        handlerFailed = true;
        return false;
    }
    return true;
}

void WebRequest::Finish(int curlCode, const char* errorBuffer) {
    if (!easy) return;
    curl_easy_getinfo(static_cast<CURL*>(easy), CURLINFO_RESPONSE_CODE, &responseCode);
    // The two flags are tested before curl's code, because a refused piece also makes curl report
    // a write error, which would hide the real reason.
    if (bodyTooLarge) {
        Fail(WebRequestResult::DataProcessingError,
             fmt::format("The response body is larger than the limit of {} bytes", maxBodyBytes));
        return;
    }
    if (handlerFailed) {
        std::string why = downloadHandler ? downloadHandler->Error() : std::string();
        Fail(WebRequestResult::DataProcessingError, why.empty() ? "Download handler refused the data" : why);
        return;
    }
    if (curlCode != CURLE_OK) {
        std::string text;
        if (curlCode == CURLE_OPERATION_TIMEDOUT) {
            timedOut = true;
            text = "Request timeout";
        } else if (curlCode == CURLE_TOO_MANY_REDIRECTS) {
            text = "Redirect limit exceeded";
        } else {
            text = errorBuffer && *errorBuffer ? std::string(errorBuffer)
                                               : std::string(curl_easy_strerror(CURLcode(curlCode)));
        }
        Fail(WebRequestResult::ConnectionError, std::move(text));
        return;
    }
    // Anything below 400 goes on as a success, including a redirect answer when redirects are not
    // followed.
    if (responseCode >= 400) {
        const char* reason = ReasonPhrase(responseCode);
        Fail(WebRequestResult::ProtocolError, *reason ? fmt::format("HTTP/1.1 {} {}", responseCode, reason)
                                                      : fmt::format("HTTP/1.1 {}", responseCode));
        return;
    }
    if (!expectedContentHash.empty()) {
        unsigned char hash[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!digest) {
            // No piece ever arrived, so the hash to compare is that of zero bytes.
            EVP_Digest(nullptr, 0, hash, &length, EVP_sha256(), nullptr);
        } else {
            EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(digest), hash, &length);
        }
        // Checked before CompleteContent, so a handler that consumes pieces as they come must not
        // treat them as final until then.
        if (!SameHash(HexPrefix(hash), expectedContentHash)) {
            Fail(WebRequestResult::DataProcessingError, "Downloaded content does not match its hash");
            return;
        }
    }
    if (downloadHandler) {
        if (!downloadHandler->CompleteContent()) {
            std::string why = downloadHandler->Error();
            Fail(WebRequestResult::DataProcessingError,
                 why.empty() ? "Download handler refused the data" : why);
            return;
        }
        downloadHandler->done = true;
    }
    // Success: take the request off the engine before the callbacks run.
    std::shared_ptr<WebRequest> keep = shared_from_this();
    // Stop drops the engine's reference, which may be the last one; the local pointer keeps this
    // object alive through the callbacks.
    WebRequestEngine::Instance().Stop(*this);
    result = WebRequestResult::Success;
    traceSpan.End("Success");
    if (auto op = std::move(operation)) op->RunCompleted();
}

void WebRequest::Fail(WebRequestResult kind, std::string text) {
    std::shared_ptr<WebRequest> keep = shared_from_this();
    WebRequestEngine::Instance().Stop(*this);
    result = kind;
    error = std::move(text);
    // The text has been moved into the member, so the span must read it from there.
    traceSpan.End(error);
    if (auto op = std::move(operation)) op->RunCompleted();
}

int WebRequestAsyncOperation::AddCompleted(Callback callback) {
    // Ids count up and are not reused, so an old id cannot remove a later callback.
    int id = nextId++;
    completed.emplace_back(id, std::move(callback));
    return id;
}

void WebRequestAsyncOperation::RemoveCompleted(int id) {
    std::erase_if(completed, [id](const auto& entry) { return entry.first == id; });
}

void WebRequestAsyncOperation::RunCompleted() {
    // A callback may drop the last outside reference to this operation or add and remove callbacks.
    auto callbacks = std::move(completed);
    // A moved-from vector has no promised content; clearing makes it surely empty. Callbacks added
    // from here on are not run, and removing one no longer stops it, since the loop walks the
    // local list.
    completed.clear();
    for (auto& [id, callback] : callbacks) {
        if (callback) callback(*this);
    }
}

}  // namespace Engine
