/*
 * Drives the web requests through one curl multi handle without threads of its own. Start turns a
 * request's settings into an easy handle and lists it as active; Poll lets curl move the data,
 * which reaches the request through WriteBody, and then finishes the transfers curl reports as
 * ended. Stop is the one place where a handle is released, reached from both success and failure.
 * The blocking waits call Poll and the tickers in a loop. The performing flag marks the time spent
 * inside curl, when Poll must not enter it again.
 */
#include "engine/web/WebRequestEngine.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "engine/loop/Application.h"
#include "engine/web/WebRequest.h"

namespace Engine {

namespace {

// One slot number serves the whole process; asking OpenSSL again would reserve another, and the
// handler stored under the first would not be found.
int CertificateExIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// After OpenSSL has verified the chain, the leaf goes to the request's certificate handler.
int VerifyWithHandler(int preverified, X509_STORE_CTX* store) {
    // Returning 0 ends the handshake. The handler is not asked here, so it cannot overturn a
    // refusal.
    if (!preverified) return 0;
    // OpenSSL calls this for the certificates of the chain, with the leaf at depth 0. For a leaf
    // signed directly by a CA, the call at depth 1 passes here and the one at depth 0 goes on to
    // the handler.
    if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (!ssl) return 0;
    auto* handler =
        static_cast<CertificateHandler*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), CertificateExIndex()));
    if (!handler) return 1;
    X509* leaf = X509_STORE_CTX_get_current_cert(store);
    // With a null target i2d_X509 only reports the encoded length. The second call writes the
    // bytes and moves the pointer past them, hence a separate variable rather than the vector's
    // own pointer.
    int length = leaf ? i2d_X509(leaf, nullptr) : -1;
    if (length <= 0) return 0;
    std::vector<uint8_t> der(static_cast<size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(leaf, &out);
    try {
        return handler->ValidateCertificate(der) ? 1 : 0;
    } catch (...) {
        // An exception must not travel through OpenSSL's C code, so a handler that throws counts
        // as refusing.
        return 0;
    }
}

CURLcode InstallCertificateCheck(CURL*, void* sslContext, void* handler) {
    auto* context = static_cast<SSL_CTX*>(sslContext);
    // Only the bare pointer is stored; the request owns the handler and must keep it for as long
    // as the connection is being made.
    SSL_CTX_set_ex_data(context, CertificateExIndex(), handler);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &VerifyWithHandler);
    return CURLE_OK;
}

}  // namespace

size_t WebRequestEngine::WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* request = static_cast<WebRequest*>(user);
    size_t bytes = size * count;
    // Any count other than the one offered makes curl end the transfer with a write error; the
    // flag set in Receive tells Finish why.
    return request->Receive(data, bytes) ? bytes : 0;
}

WebRequestEngine& WebRequestEngine::Instance() {
    // Never destroyed: requests may still be finishing while statics go away at exit.
    static WebRequestEngine* engine = new WebRequestEngine();
    return *engine;
}

WebRequestEngine::WebRequestEngine() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi = curl_multi_init();
    if (!multi) throw std::runtime_error("curl_multi_init failed");
}

WebRequestEngine::~WebRequestEngine() {
    // Abort leads to Stop, which erases the entry, so the list shrinks by itself. The easy handles
    // have to be gone before the multi handle is cleaned up.
    while (!active.empty())
        active.back()->Abort();
    curl_multi_cleanup(static_cast<CURLM*>(multi));
}

void WebRequestEngine::Start(const std::shared_ptr<WebRequest>& request) {
    CURL* easy = curl_easy_init();
    if (!easy) {
        // No handle exists, so the result is set directly. The operation has not been returned yet
        // and cannot have callbacks; letting go of it breaks the ownership cycle.
        request->result = WebRequestResult::ConnectionError;
        request->error = "curl_easy_init failed";
        request->operation.reset();
        return;
    }
    // curl keeps this pointer and expects CURL_ERROR_SIZE bytes behind it, so the buffer must not
    // be resized during the transfer.
    request->errorBuffer.assign(CURL_ERROR_SIZE, '\0');
    curl_easy_setopt(easy, CURLOPT_URL, request->url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request->errorBuffer.data());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
    // Narrower than the list above: a server's redirect cannot lead to a local file.
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, request.get());
    if (request->redirectLimit > 0) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(request->redirectLimit));
    }
    if (request->timeout > 0) curl_easy_setopt(easy, CURLOPT_TIMEOUT, long(request->timeout));
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string& caFile = request->caFile.empty() ? WebRequest::DefaultCaFile() : request->caFile;
    if (!caFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, caFile.c_str());
    if (request->certificateHandler) {
        // Every connection of such a request makes a full handshake, so the handler sees it.
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &InstallCertificateCheck);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, request->certificateHandler.get());
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    if (request->method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // The size must be set before the copy: curl then takes exactly that many bytes, zero
        // bytes included, instead of stopping at the first zero.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request->body.size()));
        curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, request->body.c_str());
    } else if (request->method != "GET") {
        // Changes only the method's name; the body is sent for POST alone.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request->method.c_str());
    }
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request->headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    if (headers) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // curl uses the list without copying it, so it is kept until Stop has released the handle.
    request->headerList = headers;
    // The handle and the entry in the list must be in place before any transfer, since Finish
    // ignores a request without a handle and Stop clears both.
    request->Begin(easy);
    active.push_back(request);
    if (request->url.starts_with("file:")) {
        // A file on this device has nothing to wait for: it is read now, so the request is done
        // before anyone first polls it.
        performing = true;
        const CURLcode code = curl_easy_perform(easy);
        // Cleared before Finish, so that a completion callback may poll or wait for other
        // requests.
        performing = false;
        request->Finish(code, request->errorBuffer.data());
        return;
    }
    curl_multi_add_handle(static_cast<CURLM*>(multi), easy);
    EnsurePumped();
}

void WebRequestEngine::Stop(WebRequest& request) {
    if (!request.easy) return;
    auto* easy = static_cast<CURL*>(request.easy);
    // The handle leaves the multi handle before it is freed, and the header list goes after the
    // handle that points to it. The list entry is erased last, as it may hold the last reference;
    // Finish and Fail keep their own.
    curl_multi_remove_handle(static_cast<CURLM*>(multi), easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(static_cast<curl_slist*>(request.headerList));
    request.easy = nullptr;
    request.headerList = nullptr;
    std::erase_if(active, [&request](const std::shared_ptr<WebRequest>& r) { return r.get() == &request; });
}

void WebRequestEngine::EnsurePumped() {
    Application& current = Application::Current();
    // The pump belongs to one Application at a time; when the current one has changed, it moves
    // over.
    if (pump.RegisteredWith() == &current) return;
    if (Application* old = pump.RegisteredWith()) old->Remove(pump);
    current.Add(pump);
}

void WebRequestEngine::Poll(int waitMs) {
    // Inside curl's own callbacks (a download handler receiving data) curl cannot be driven again.
    if (performing) return;
    auto* m = static_cast<CURLM*>(multi);
    // Sleeps until a socket is ready or the time is up, so a waiting caller does not spin.
    if (waitMs > 0 && !active.empty()) curl_multi_poll(m, nullptr, 0, waitMs, nullptr);
    int running = 0;
    performing = true;
    curl_multi_perform(m, &running);
    performing = false;
    // Gather the finished transfers first: a completion callback may start, abort or drop others.
    std::vector<std::pair<CURL*, CURLcode>> finished;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m, &queued)) {
        // The fields are copied because curl's message does not outlive the removal of its handle,
        // which Finish brings about.
        if (message->msg == CURLMSG_DONE) finished.emplace_back(message->easy_handle, message->data.result);
    }
    for (const auto& done : finished) {
        CURL* easy = done.first;
        CURLcode code = done.second;
        auto it = std::find_if(active.begin(), active.end(),
                               [easy](const std::shared_ptr<WebRequest>& r) { return r->easy == easy; });
        // A callback of an earlier transfer in this round has already ended this one.
        if (it == active.end()) continue;
        // A copy, because Stop erases the list entry while Finish is still running.
        std::shared_ptr<WebRequest> request = *it;
        request->Finish(code, request->errorBuffer.data());
    }
}

void WebRequestEngine::RunTickers() {
    // Tickers may add or remove tickers. With 1, 2 and 3 listed, if 1 removes 2 and adds 4, this
    // round runs 1 and 3, and the next runs 1, 3 and 4.
    auto copy = tickers;
    for (auto& entry : copy) {
        int id = entry.first;
        auto& ticker = entry.second;
        bool stillThere =
            std::any_of(tickers.begin(), tickers.end(), [id](const auto& t) { return t.first == id; });
        if (stillThere && ticker) ticker();
    }
}

bool WebRequestEngine::WaitUntil(const std::function<bool()>& done, int64_t boundMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    // Inside curl no progress can be made, so the present state is the answer.
    if (performing) return done();
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // With no transfers Poll has nothing to wait on; the tickers alone may bring the condition
        // about, and the short sleep keeps the loop from using a whole core.
        if (active.empty()) {
            RunTickers();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        Poll(1);
        RunTickers();
    }
    return true;
}

bool WebRequestEngine::WaitFor(WebRequest& request) {
    if (!request.IsDone()) {
        // Seconds become milliseconds: a timeout of 10 waits 10000. curl has the same limit, so
        // either may end the request, with the same text and flag.
        int64_t bound = request.timeout > 0 ? int64_t(request.timeout) * 1000 : DefaultWaitBoundMs;
        // A request that was never sent has no handle: it waits out the bound and is left
        // unchanged.
        if (!WaitUntil([&request] { return request.IsDone(); }, bound) && request.easy) {
            request.timedOut = true;
            request.Fail(WebRequestResult::ConnectionError, "Request timeout");
        }
    }
    return request.Result() == WebRequestResult::Success;
}

int WebRequestEngine::AddTicker(std::function<void()> ticker) {
    int id = nextTickerId++;
    tickers.emplace_back(id, std::move(ticker));
    return id;
}

void WebRequestEngine::RemoveTicker(int id) {
    // Also works from inside a ticker, as RunTickers walks a copy and checks this list before each
    // call.
    std::erase_if(tickers, [id](const auto& t) { return t.first == id; });
}

}  // namespace Engine
