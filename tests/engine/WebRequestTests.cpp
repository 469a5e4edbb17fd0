// Web requests against a real HTTP server on 127.0.0.1: bodies, codes, failures, abort, blocking
// waits and the request queue's concurrency.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "engine/EngineTestSupport.h"
#include "engine/LoopbackHttpServer.h"
#include "engine/loop/Application.h"
#include "engine/web/HttpFileServer.h"
#include "engine/web/WebRequest.h"
#include "engine/web/WebRequestEngine.h"
#include "engine/web/WebRequestQueue.h"

namespace {

using Engine::WebRequest;
using Engine::WebRequestEngine;
using Engine::WebRequestResult;
using EngineTest::LoopbackHttpServer;

// Runs frames until `done` holds; network time passes in the engine's 1 ms waits, never in sleeps.
template <class Done>
bool RunFramesUntil(Engine::ScopedApplication& app, Done done, int maxFrames = 20000) {
    // The condition is tested before each frame, so one that already holds runs no frame. The
    // frame cap turns a request that never finishes into a failed test instead of a hang.
    for (int i = 0; i < maxFrames && !done(); ++i) {
        app->RunFrame();
        WebRequestEngine::Instance().WaitUntil([&] { return done(); }, 1);
    }
    // Evaluated once more because the loop may also end at the cap. The condition is therefore
    // called several times and must be cheap and free of side effects.
    return done();
}

class WebRequestTest : public testing::Test {
protected:
    Engine::ScopedApplication app;
    // Declared after the application, so it is destroyed before it. GoogleTest builds a new
    // fixture for each test, so the paths set and the request counts start fresh.
    LoopbackHttpServer server;
};

TEST_F(WebRequestTest, GetKeepsTheBodyAndReportsCodeBytesAndProgress) {
    // The body repeats a to z, so index 25 holds 'z' and index 26 holds 'a' again. A lost or
    // swapped piece shows in the comparison unless it shifts the text by a multiple of 26.
    std::string body(100000, 'x');
    for (size_t i = 0; i < body.size(); ++i)
        body[i] = char('a' + i % 26);
    // The third field holds raw header lines, as "/loop" uses it below. The fourth makes the
    // server stop after that many body bytes, as "/stall" does, and -1 sends the whole body.
    server.Set("/a", {200, body, "", -1});
    // The query string is not part of the server's key: the request still finds "/a" and is
    // counted under it below.
    auto request = WebRequest::Get(server.Url("/a?x=1"));
    auto operation = request->SendWebRequest();
    int calls = 0;
    operation->AddCompleted([&](Engine::WebRequestAsyncOperation& op) {
        ++calls;
        EXPECT_TRUE(op.IsDone());
    });
    // Sending only starts the transfer. The result comes in during frames and waits, so the
    // callback added above cannot have missed the completion.
    EXPECT_FALSE(operation->IsDone());
    ASSERT_TRUE(RunFramesUntil(app, [&] { return operation->IsDone(); }));
    EXPECT_EQ(request->Result(), WebRequestResult::Success);
    EXPECT_EQ(request->Error(), "");
    EXPECT_EQ(request->ResponseCode(), 200);
    EXPECT_EQ(request->Text(), body);
    EXPECT_EQ(request->DownloadedBytes(), body.size());
    EXPECT_EQ(operation->Progress(), 1.0f);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(server.Count("/a"), 1);
    // A request object is good for one send. Repeating a download takes a new object.
    EXPECT_THROW(request->SendWebRequest(), std::logic_error);
}

TEST_F(WebRequestTest, FailuresCarryTheirKindAndText) {
    server.Set("/loop", {302, "", "Location: /loop\r\n", -1});
    int closedPort;
    {
        // The inner block gives this server a port and then destroys it, so by the time the cases
        // run nothing listens on that port and the connection fails.
        LoopbackHttpServer gone;
        closedPort = std::stoi(gone.Url("").substr(17));
    }
    struct Case {
        std::string url;
        WebRequestResult result;
        std::string error;  // empty: any non-empty text
        long code;
    };
    const Case cases[] = {
        {server.Url("/missing"), WebRequestResult::ProtocolError, "HTTP/1.1 404 Not Found", 404},
        {server.Url("/loop"), WebRequestResult::ConnectionError, "Redirect limit exceeded", 302},
        {"http://127.0.0.1:" + std::to_string(closedPort) + "/x", WebRequestResult::ConnectionError, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto request = WebRequest::Get(c.url);
        request->redirectLimit = 2;
        request->SendWebRequest();
        // WaitFor drives the transfer without running frames and returns false for a request that
        // ended in failure.
        EXPECT_FALSE(WebRequestEngine::Instance().WaitFor(*request));
        EXPECT_EQ(request->Result(), c.result);
        if (c.error.empty()) {
            EXPECT_FALSE(request->Error().empty());
        } else {
            EXPECT_EQ(request->Error(), c.error);
        }
        // The code is that of the last response received: 302 when the redirects ran out, 0 when
        // no connection was made and so no response exists.
        EXPECT_EQ(request->ResponseCode(), c.code);
    }
    // With a limit of 2, the first request and two followed redirects reach the server, 1 + 2 = 3.
    // The third 302 is not followed.
    EXPECT_EQ(server.Count("/loop"), 3);
}

TEST_F(WebRequestTest, PostSendsTheBodyWithItsContentType) {
    server.Set("/log", {200, "ok", "", -1});
    // The two Chinese characters take three bytes each in UTF-8, so a length counted in characters
    // would cut the body short.
    auto request = WebRequest::Post(server.Url("/log"), R"({"a":"报错"})", "application/json");
    request->SendWebRequest();
    ASSERT_TRUE(WebRequestEngine::Instance().WaitFor(*request));
    EXPECT_EQ(request->Text(), "ok");
    EXPECT_EQ(server.LastBody(), R"({"a":"报错"})");
    EXPECT_EQ(server.LastContentType(), "application/json");
}

TEST_F(WebRequestTest, AbortEndsAStalledRequestAndCallbacksMayDisposeOrStartOthers) {
    // Ten of the 1000 bytes are sent and the rest is held back, so the progress checked below lies
    // strictly between 0 and 1.
    server.Set("/stall", {200, std::string(1000, 's'), "", 10});
    server.Set("/next", {200, "next", "", -1});
    auto stalled = WebRequest::Get(server.Url("/stall"));
    auto operation = stalled->SendWebRequest();
    // Declared outside the callback, so the request started there outlives it and can be waited
    // for.
    std::shared_ptr<WebRequest> started;
    operation->AddCompleted([&](Engine::WebRequestAsyncOperation& op) {
        // Both calls re-enter a request that is just completing. The checks after the abort show
        // that neither changes the result or the error text already set.
        op.Request().Dispose();
        op.Request().Abort();
        started = WebRequest::Get(server.Url("/next"));
        started->SendWebRequest();
    });
    ASSERT_TRUE(RunFramesUntil(app, [&] { return stalled->DownloadedBytes() == 10; }));
    EXPECT_FALSE(stalled->IsDone());
    EXPECT_GT(stalled->DownloadProgress(), 0.0f);
    EXPECT_LT(stalled->DownloadProgress(), 1.0f);
    // Abort completes the request and runs its callbacks before it returns. That is why the
    // result, the disposal and the follow-up request can be checked without running a frame.
    stalled->Abort();
    EXPECT_EQ(stalled->Result(), WebRequestResult::ConnectionError);
    EXPECT_EQ(stalled->Error(), "Request aborted");
    EXPECT_TRUE(stalled->IsDisposed());
    server.ReleaseStalls();
    ASSERT_TRUE(started);
    ASSERT_TRUE(WebRequestEngine::Instance().WaitFor(*started));
    EXPECT_EQ(started->Text(), "next");
    EXPECT_EQ(WebRequestEngine::Instance().InFlightCount(), 0u);
}

TEST_F(WebRequestTest, QueueRunsAtMostTheSetNumberAtOnce) {
    Engine::WebRequestQueue queue;
    queue.SetMaxConcurrentRequests(1);
    server.Set("/q", {200, "q", "", -1});
    auto first = queue.QueueRequest(WebRequest::Get(server.Url("/q")));
    auto second = queue.QueueRequest(WebRequest::Get(server.Url("/q")));
    auto third = queue.QueueRequest(WebRequest::Get(server.Url("/q")));
    int startedSecond = 0;
    // OnComplete of a queue entry reports that its request was started, not that it finished, so
    // the operation handed over is still running here.
    second->OnComplete = [&](const auto& op) {
        ++startedSecond;
        EXPECT_FALSE(op->IsDone());
    };
    // Likewise, IsDone of an entry means it has been given its operation. With a limit of 1, the
    // first starts at once and the other two wait.
    EXPECT_TRUE(first->IsDone());
    EXPECT_FALSE(second->IsDone());
    EXPECT_EQ(queue.WaitingCount(), 2u);
    // A blocking caller may force its entry to start.
    EXPECT_TRUE(queue.WaitForRequestToBeActive(*third));
    // The forced start goes past the limit of 1, and the forced entry counts as running like the
    // first.
    EXPECT_EQ(queue.RunningCount(), 2);
    // With one at a time, the second starts once both running ones are done, whichever ends last.
    ASSERT_TRUE(WebRequestEngine::Instance().WaitFor(first->Result()->Request()));
    // If the first ends while the third still runs, one slot is in use and the limit is still
    // reached. The check is skipped when the third happened to end earlier.
    if (!third->Result()->Request().IsDone()) EXPECT_FALSE(second->IsDone());
    ASSERT_TRUE(WebRequestEngine::Instance().WaitFor(third->Result()->Request()));
    EXPECT_TRUE(second->IsDone());
    EXPECT_EQ(startedSecond, 1);
    ASSERT_TRUE(WebRequestEngine::Instance().WaitFor(second->Result()->Request()));
    EXPECT_EQ(queue.RunningCount(), 0);
    EXPECT_EQ(server.Count("/q"), 3);
}

// Refuses every certificate, or accepts it and keeps what it saw.
class RecordingHandler final : public Engine::CertificateHandler {
public:
    explicit RecordingHandler(bool accept) : accept(accept) {}
    bool ValidateCertificate(const std::vector<uint8_t>& der) override {
        // Recorded before the answer is given, so a refused certificate is seen as well.
        seen.push_back(der);
        return accept;
    }
    bool accept;
    std::vector<std::vector<uint8_t>> seen;
};

TEST(WebRequestTls, VerificationIsOnAndTheCertificateHandlerCanOnlyRefuse) {
    EngineTest::TempFolder folder;
    std::ofstream(folder / "catalog.hash") << "0123abcd";
    Engine::HttpFileServer https(folder.Path(), Engine::HttpFileServer::Scheme::Https);
    https.Start();
    std::string url = https.BaseUrl() + "/catalog.hash";
    // Returns the finished request whatever its outcome. The result of WaitFor is ignored because
    // each caller checks Result itself. The options are set before sending, since the transfer
    // starts there.
    auto fetch = [&](const std::string& caFile, std::shared_ptr<Engine::CertificateHandler> handler) {
        auto request = WebRequest::Get(url);
        request->caFile = caFile;
        request->certificateHandler = std::move(handler);
        request->SendWebRequest();
        WebRequestEngine::Instance().WaitFor(*request);
        return request;
    };
    // The server's own CA is not in the system store: refused by default.
    auto refused = fetch("", nullptr);
    EXPECT_EQ(refused->Result(), WebRequestResult::ConnectionError);
    EXPECT_FALSE(refused->Error().empty());
    // With its CA file, accepted; a handler sees the leaf certificate and may refuse it.
    auto accepted = fetch(https.CaFile().string(), nullptr);
    EXPECT_EQ(accepted->Result(), WebRequestResult::Success) << accepted->Error();
    EXPECT_EQ(accepted->Text(), "0123abcd");
    auto pinning = std::make_shared<RecordingHandler>(false);
    auto pinned = fetch(https.CaFile().string(), pinning);
    EXPECT_EQ(pinned->Result(), WebRequestResult::ConnectionError);
    // One recorded certificate shows that the handler was asked, so this refusal came from its
    // answer and not from the CA check.
    EXPECT_EQ(pinning->seen.size(), 1u);
    // A handler that accepts everything does not let an unverified server through.
    auto lenient = std::make_shared<RecordingHandler>(true);
    EXPECT_EQ(fetch("", lenient)->Result(), WebRequestResult::ConnectionError);
    // The handler is asked only once the certificate has passed the CA check, so it can narrow the
    // decision but never widen it.
    EXPECT_TRUE(lenient->seen.empty());
    // The process-wide CA file serves requests that name none.
    WebRequest::SetDefaultCaFile(https.CaFile().string());
    EXPECT_EQ(fetch("", lenient)->Result(), WebRequestResult::Success);
    // The earlier refused fetch with this handler recorded nothing, so the count of 1 comes from
    // this fetch alone.
    EXPECT_EQ(lenient->seen.size(), 1u);
    // The default belongs to the whole process, so it is cleared again for the tests that run
    // later.
    WebRequest::SetDefaultCaFile("");
}

TEST_F(WebRequestTest, AnExpectedContentHashRefusesOtherBytes) {
    server.Set("/b", {200, "bundle bytes", "", -1});
    auto good = WebRequest::Get(server.Url("/b"));
    // The text is 12 bytes long without its terminating zero. Counting the zero would give another
    // hash.
    good->expectedContentHash = WebRequest::ContentHash(reinterpret_cast<const uint8_t*>("bundle bytes"), 12);
    good->SendWebRequest();
    EXPECT_TRUE(WebRequestEngine::Instance().WaitFor(*good));
    auto bad = WebRequest::Get(server.Url("/b"));
    bad->expectedContentHash = std::string(32, '0');
    bad->SendWebRequest();
    EXPECT_FALSE(WebRequestEngine::Instance().WaitFor(*bad));
    // The transfer itself succeeded, so the mismatch is reported as a data error and not as a
    // protocol or connection error.
    EXPECT_EQ(bad->Result(), WebRequestResult::DataProcessingError);
    EXPECT_EQ(bad->Error(), "Downloaded content does not match its hash");
}

TEST_F(WebRequestTest, ALocalFileIsReadBeforeTheRequestIsFirstLookedAt) {
    EngineTest::TempFolder folder;
    std::ofstream(folder / "bundle.bin", std::ios::binary) << "cached bytes";
    struct Case {
        std::string file;
        WebRequestResult result;
        std::string body;
    };
    for (const Case& c : {Case{"bundle.bin", WebRequestResult::Success, "cached bytes"},
                          Case{"missing.bin", WebRequestResult::ConnectionError, ""}}) {
        SCOPED_TRACE(c.file);
        auto request = WebRequest::Get("file://" + (folder / c.file).string());
        // For the missing file this is the hash of zero bytes. The ConnectionError expected there
        // therefore comes from the failed read, as a hash mismatch would be a DataProcessingError.
        request->expectedContentHash =
            WebRequest::ContentHash(reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size());
        auto operation = request->SendWebRequest();
        // No frame and no poll in between.
        ASSERT_TRUE(operation->IsDone());
        EXPECT_EQ(request->Result(), c.result);
        EXPECT_EQ(request->Text(), c.body);
        EXPECT_EQ(c.result == WebRequestResult::Success, request->Error().empty()) << request->Error();
        EXPECT_EQ(WebRequestEngine::Instance().InFlightCount(), 0u);
    }
}

}  // namespace

namespace {

TEST_F(WebRequestTest, ABodyOverTheLimitStopsTheTransferAndKeepsNothingBeyondIt) {
    // 3 << 20 is 3145728 bytes, three times the limit of 1 << 20 = 1048576 set below.
    const std::string big(3 << 20, '[');
    server.Set("/announced", {200, big});
    // With the last field false the client is not told the length in advance, so the limit has to
    // act on the bytes as they arrive.
    server.Set("/unannounced", {200, big, "", -1, false});
    server.Set("/fits", {200, std::string(1 << 20, 'x'), "", -1, false});
    server.Set("/error", {500, big});
    struct Case {
        const char* path;
        WebRequestResult result;
        bool tooLarge;
        long code;
    };
    const Case cases[] = {
        {"/announced", WebRequestResult::DataProcessingError, true, 200},
        {"/unannounced", WebRequestResult::DataProcessingError, true, 200},
        {"/fits", WebRequestResult::Success, false, 200},         // exactly at the limit
        {"/error", WebRequestResult::ProtocolError, false, 500},  // an error body is never kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto request = WebRequest::Get(server.Url(c.path));
        request->maxBodyBytes = 1 << 20;
        request->SendWebRequest();
        ASSERT_TRUE(RunFramesUntil(app, [&] { return request->IsDone(); }));
        EXPECT_EQ(request->Result(), c.result);
        EXPECT_EQ(request->BodyTooLarge(), c.tooLarge);
        EXPECT_EQ(request->ResponseCode(), c.code);
        EXPECT_LE(request->Data().size(), size_t(1) << 20);
        // The bytes of the 500 answer may all be counted although none are kept. For the other
        // cases the count itself must stop at the limit.
        EXPECT_LE(request->DownloadedBytes(), c.code == 500 ? big.size() : size_t(1) << 20);
        if (c.tooLarge) {
            EXPECT_EQ(request->Error(), "The response body is larger than the limit of 1048576 bytes");
            // Stopping at the limit ends the transfer early, and this must not be mistaken for a
            // timeout.
            EXPECT_FALSE(request->TimedOut());
        }
    }
}

}  // namespace
