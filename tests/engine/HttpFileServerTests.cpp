// The loopback file server, driven by real clients on 127.0.0.1: libcurl (blocking) for files, HTTPS
// with verification against the server's CA file, POST bodies and the fault injection; a raw socket
// for the stalled download, which the test ends by stopping the server rather than by waiting.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/web/HttpFileServer.h"

namespace {

using Engine::HttpFault;
using Engine::HttpFileServer;

// Code and Status answer separate questions: a 404 still gives CURLE_OK, since Fetch doesn't make
// libcurl fail on HTTP errors, while a body cut short gives CURLE_PARTIAL_FILE whatever the
// status.
struct Reply {
    CURLcode Code = CURLE_OK;
    // Stays 0 when no HTTP response came at all, as when the connection is refused.
    long Status = 0;
    std::string Body;
    std::string ContentType;
};

// Each member is applied only when set, so a default CurlOptions adds nothing to a plain GET. It
// also undoes nothing on a reused handle.
struct CurlOptions {
    std::string CaFile;
    std::string PostBody;
    // Sends the path exactly as written; otherwise libcurl resolves "/../" itself before the
    // request leaves.
    bool PathAsIs = false;
    bool Head = false;
};

// libcurl may call this several times for one body, hence the append. The return value must equal
// the bytes offered; anything else makes libcurl abort the transfer with a write error.
size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Blocks until the transfer ends. Without `reuse` the handle lives for this call only; with it the
// caller keeps ownership, can query the handle afterwards, and lets libcurl keep the connection
// open between calls. Options set here stay on a reused handle, so a caller that used Head must
// switch it off before the next GET.
Reply Fetch(const std::string& url, const CurlOptions& options = {}, CURL* reuse = nullptr) {
    CURL* curl = reuse ? reuse : curl_easy_init();
    Reply reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    // Set on every call, because a reused handle would otherwise still point at the previous
    // call's Reply.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.Body);
    // Keeps libcurl from using signals for timeouts, which matters because Fetch is also called
    // from several threads at once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    if (!options.CaFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.CaFile.c_str());
    if (options.PathAsIs) curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    if (options.Head) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_slist* headers = nullptr;
    if (!options.PostBody.empty()) {
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        // This also turns the request into a POST. libcurl keeps only the pointer, so the string
        // has to live through the perform call, and it takes the length up to the first null byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.PostBody.c_str());
    }
    reply.Code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.Status);
    // The string belongs to the handle, so it is copied into the reply before the cleanup below;
    // it stays null when the answer had no Content-Type.
    char* type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
    if (type) reply.ContentType = type;
    // Only after the transfer, since libcurl reads the list during it; a null list is fine here.
    curl_slist_free_all(headers);
    if (!reuse) curl_easy_cleanup(curl);
    return reply;
}

// Builds a small site on disk for each test. Servers are locals of the test bodies, so they are
// gone before the fixture removes the folder they serve.
class FileServerTest : public testing::Test {
protected:
    FileServerTest() : site(folder / "site") {
        std::filesystem::create_directories(site / "bundles");
        std::filesystem::create_directories(folder / "outside");
        Write("catalog.json", R"({"m_LocatorId":"x"})");
        Write("bundles/ui.bundle", std::string(10000, 'u'));
        Write("name with space.txt", "spaced");
    }
    // `name` is relative to the site and its folder must exist already. The temporary stream
    // closes at the end of the statement, so the bytes are on file before a server reads them.
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(site / name, std::ios::binary) << bytes;
    }
    // Declared before `site`, which is initialised from it.
    EngineTest::TempFolder folder;
    std::filesystem::path site;  // what the server serves; "outside" is its sibling
};

TEST_F(FileServerTest, ServesFilesAndCountsRequestsByPath) {
    HttpFileServer server(site);
    server.Start();
    ASSERT_NE(server.Port(), 0);
    EXPECT_EQ(server.BaseUrl(), "http://127.0.0.1:" + std::to_string(server.Port()));

    auto catalog = Fetch(server.BaseUrl() + "/catalog.json?t=123");
    EXPECT_EQ(catalog.Code, CURLE_OK);
    EXPECT_EQ(catalog.Status, 200);
    EXPECT_EQ(catalog.Body, R"({"m_LocatorId":"x"})");
    EXPECT_EQ(catalog.ContentType, "application/json");
    EXPECT_EQ(server.RequestCount("/catalog.json"), 1) << "the query is not part of the path";

    // One connection, kept alive, for several requests.
    CURL* curl = curl_easy_init();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Fetch(server.BaseUrl() + "/bundles/ui.bundle", {}, curl).Body, std::string(10000, 'u'));
    curl_easy_cleanup(curl);
    EXPECT_EQ(Fetch(server.BaseUrl() + "/name%20with%20space.txt").Body, "spaced");
    EXPECT_EQ(Fetch(server.BaseUrl() + "/missing.bundle").Status, 404);
    EXPECT_EQ(Fetch(server.BaseUrl() + "/bundles").Status, 404) << "a folder is no file";
    // HEAD on the kept-alive connection: the length of the file, no body, and the connection still
    // serves the next request.
    CURL* again = curl_easy_init();
    auto head = Fetch(server.BaseUrl() + "/bundles/ui.bundle", {.Head = true}, again);
    EXPECT_EQ(head.Status, 200);
    EXPECT_TRUE(head.Body.empty());
    curl_off_t length = -1;
    // Describes the handle's last transfer, so it has to come before the next Fetch on `again`.
    // For a HEAD the value comes from the Content-Length header alone.
    curl_easy_getinfo(again, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    EXPECT_EQ(length, 10000);
    // The handle remembers the HEAD, and Fetch with default options doesn't clear it; without
    // these two calls the next request would be another HEAD with an empty body.
    curl_easy_setopt(again, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(again, CURLOPT_HTTPGET, 1L);
    EXPECT_EQ(Fetch(server.BaseUrl() + "/catalog.json", {}, again).Body, R"({"m_LocatorId":"x"})");
    curl_easy_cleanup(again);

    EXPECT_EQ(server.RequestCount("/bundles/ui.bundle"), 4);
    // Counted under the decoded path, though it was requested with %20.
    EXPECT_EQ(server.RequestCount("/name with space.txt"), 1);
    EXPECT_EQ(server.RequestCount("/never"), 0);
    EXPECT_EQ(server.RequestCount("/catalog.json"), 2);
    // Two for the catalog, four for the bundle (three GETs and the HEAD), one for the spaced name
    // and the two 404s: 2 + 4 + 1 + 2 = 9.
    EXPECT_EQ(server.TotalRequestCount(), 9);
    server.ResetRequests();
    EXPECT_EQ(server.TotalRequestCount(), 0);
}

TEST_F(FileServerTest, PathsOutsideTheFolderAreRefused) {
    std::ofstream(folder / "outside" / "secret.txt") << "secret";
    // A request through this link has no ".." in it; only following the link shows that it leaves
    // the site.
    std::filesystem::create_directory_symlink(folder / "outside", site / "link");
    HttpFileServer server(site);
    server.Start();
    // Plain and encoded climbs, the link, an encoded null and backslash, then escapes with bad or
    // missing hex digits. "/bundles/..%2f..%2foutside" decodes to "/bundles/../../outside", which
    // goes up from the site to its sibling.
    for (const char* target :
         {"/../outside/secret.txt", "/%2e%2e/outside/secret.txt", "/bundles/..%2f..%2foutside",
          "/link/secret.txt", "/a%00b", "/a%5cb", "/bad%zzescape", "/bad%2"}) {
        auto reply = Fetch(server.BaseUrl() + target, {.PathAsIs = true});
        // 400 rather than 404 tells a refused path from one that is merely missing.
        EXPECT_EQ(reply.Status, 400) << target;
        EXPECT_EQ(reply.Body.find("secret"), std::string::npos) << target;
    }
}

TEST_F(FileServerTest, HttpsIsVerifiedAgainstTheServersCaFile) {
    HttpFileServer server(site, HttpFileServer::Scheme::Https);
    server.Start();
    EXPECT_EQ(server.BaseUrl().rfind("https://127.0.0.1:", 0), 0u);
    ASSERT_TRUE(std::filesystem::exists(server.CaFile()));

    auto verified = Fetch(server.BaseUrl() + "/catalog.json", {.CaFile = server.CaFile().string()});
    EXPECT_EQ(verified.Code, CURLE_OK) << curl_easy_strerror(verified.Code);
    EXPECT_EQ(verified.Body, R"({"m_LocatorId":"x"})");

    // Without the CA (or with another server's CA) the certificate is not trusted.
    HttpFileServer other(site, HttpFileServer::Scheme::Https);
    other.Start();
    // The request goes to `server` but trusts the CA of `other`, so it passes only if each server
    // has a CA of its own.
    auto stranger = Fetch(server.BaseUrl() + "/catalog.json", {.CaFile = other.CaFile().string()});
    EXPECT_EQ(stranger.Code, CURLE_PEER_FAILED_VERIFICATION);
    auto caFolder = server.CaFile().parent_path();
    server.Stop();
    EXPECT_TRUE(std::filesystem::exists(caFolder)) << "the CA file outlives Stop, until the server goes";
}

TEST_F(FileServerTest, PostBodiesAreRecordedAndAnsweredAsSet) {
    HttpFileServer server(site);
    server.Start();
    const std::string path = "/api/v1/backstage/client_err_log/save_err_log";
    // No canned response is set for this path, so the POST gets 200 and an empty body.
    auto plain = Fetch(server.BaseUrl() + path, {.PostBody = R"({"err_code":300,"err_log":"404"})"});
    EXPECT_EQ(plain.Status, 200);
    EXPECT_TRUE(plain.Body.empty());
    server.SetCannedResponse("/login", {201, R"({"code":0})", "application/json"});
    auto login = Fetch(server.BaseUrl() + "/login", {.PostBody = R"({"password":"p"})"});
    EXPECT_EQ(login.Status, 201);
    EXPECT_EQ(login.Body, R"({"code":0})");

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Method, "POST");
    EXPECT_EQ(requests[0].Path, path);
    EXPECT_EQ(requests[0].Body, R"({"err_code":300,"err_log":"404"})");
    // Header names are recorded in lower case; the client sent "Content-Type".
    EXPECT_EQ(requests[0].Headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[1].Body, R"({"password":"p"})");
}

TEST_F(FileServerTest, FaultsReplaceOrCutTheAnswer) {
    HttpFileServer server(site);
    server.Start();
    const auto url = server.BaseUrl() + "/bundles/ui.bundle";

    server.SetFault("/bundles/ui.bundle", HttpFault{.Status = 503});
    auto unavailable = Fetch(url);
    EXPECT_EQ(unavailable.Status, 503);
    EXPECT_EQ(Fetch(server.BaseUrl() + "/catalog.json").Status, 200) << "faults are per path";

    // Setting a fault replaces the path's earlier one. The answer still declares more than the
    // 1000 bytes sent, which is how libcurl can tell that it was cut.
    server.SetFault("/bundles/ui.bundle", HttpFault{.TruncateAfterBytes = 1000});
    auto truncated = Fetch(url);
    EXPECT_EQ(truncated.Code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(truncated.Body.size(), 1000u);

    server.SetFault("/bundles/ui.bundle", HttpFault{.DelayMs = 20});
    EXPECT_EQ(Fetch(url).Body.size(), 10000u);

    // A Content-Length that lies: a short one is believed, a long one ends cut short.
    server.SetFault("/bundles/ui.bundle", HttpFault{.DeclaredLengthDelta = -100});
    // The header says 9900, so libcurl stops there and reports success with 100 bytes missing.
    auto shortLength = Fetch(url);
    EXPECT_EQ(shortLength.Code, CURLE_OK);
    EXPECT_EQ(shortLength.Body.size(), 9900u);
    server.SetFault("/bundles/ui.bundle", HttpFault{.DeclaredLengthDelta = 100});
    // Here the header says 10100 and the connection ends after the real 10000.
    auto longLength = Fetch(url);
    EXPECT_EQ(longLength.Code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(longLength.Body.size(), 10000u);

    server.SetFault("*", HttpFault{.Status = 500});
    EXPECT_EQ(Fetch(server.BaseUrl() + "/catalog.json").Status, 500);
    // The +100 length fault is still set on this path, so all 10000 bytes arrive instead of the
    // 500.
    EXPECT_EQ(Fetch(url).Body.size(), 10000u) << "a path's own fault comes before the one for all";
    server.ClearFaults();
    EXPECT_EQ(Fetch(server.BaseUrl() + "/catalog.json").Status, 200);
    // One request each for the 503, the truncation, the delay and the two false lengths, plus the
    // one made under the "*" fault.
    EXPECT_EQ(server.RequestCount("/bundles/ui.bundle"), 6) << "faulted requests count too";
}

TEST_F(FileServerTest, AStalledDownloadHoldsUntilTheServerStops) {
    HttpFileServer server(site);
    server.SetFault("/bundles/ui.bundle", HttpFault{.StallAfterBytes = 300});
    server.Start();

    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), server.Port()});
    std::string request = "GET /bundles/ui.bundle HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    boost::asio::streambuf received;
    // Returns the size up to and including the blank line, but the buffer may already hold part of
    // the body beyond it.
    size_t headerEnd = boost::asio::read_until(socket, received, "\r\n\r\n");
    std::string all(boost::asio::buffers_begin(received.data()), boost::asio::buffers_end(received.data()));
    std::string headers = all.substr(0, headerEnd);
    EXPECT_NE(headers.find("Content-Length: 10000"), std::string::npos) << headers;
    // Reads only what is still lacking of the 300 bytes. With 120 bytes of headers and 220
    // received, that is 120 + 300 - 220 = 200 more; asking for a byte beyond that would block on
    // the stall.
    if (received.size() < headerEnd + 300)
        boost::asio::read(socket, received, boost::asio::transfer_exactly(headerEnd + 300 - received.size()));

    // Nothing more comes; stopping the server ends the connection, and the body stays at 300 bytes.
    server.Stop();
    boost::system::error_code ec;
    // transfer_all reads until an error, and the error_code overload reports the end of the stream
    // instead of throwing.
    boost::asio::read(socket, received, boost::asio::transfer_all(), ec);
    EXPECT_EQ(ec, boost::asio::error::eof);
    EXPECT_EQ(received.size() - headerEnd, 300u);
}

TEST_F(FileServerTest, ManyClientsAtOnceAreAllServedAndCounted) {
    HttpFileServer server(site, HttpFileServer::Scheme::Https);
    server.Start();
    constexpr int kClients = 8;
    constexpr int kEach = 10;
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int c = 0; c < kClients; ++c) {
        // Each thread has its own handle, since libcurl forbids sharing one between threads at the
        // same time. The captured references stay valid because the threads are joined before the
        // locals go.
        clients.emplace_back([&] {
            CURL* curl = curl_easy_init();
            for (int i = 0; i < kEach; ++i) {
                auto reply = Fetch(server.BaseUrl() + "/bundles/ui.bundle",
                                   {.CaFile = server.CaFile().string()}, curl);
                if (reply.Code == CURLE_OK && reply.Body.size() == 10000) ++good;
            }
            curl_easy_cleanup(curl);
        });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(good.load(), kClients * kEach);
    EXPECT_EQ(server.RequestCount("/bundles/ui.bundle"), kClients * kEach);
}

TEST_F(FileServerTest, StartStopAndMisuse) {
    HttpFileServer server(site);
    server.Start();
    EXPECT_TRUE(server.IsRunning());
    EXPECT_THROW(server.Start(), std::runtime_error);
    HttpFileServer rival(site, HttpFileServer::Scheme::Https);
    // A try block instead of EXPECT_THROW, because the message is checked as well.
    try {
        rival.Start(server.Port());
        ADD_FAILURE() << "the port is taken";
    } catch (const std::runtime_error& e) {
        // One plain line for the user: no library source path, no function signature.
        EXPECT_EQ(std::string(e.what()),
                  "Cannot serve on 127.0.0.1:" + std::to_string(server.Port()) + ": Address already in use");
    }
    EXPECT_FALSE(rival.IsRunning());
    rival.Start();  // a failed start can be retried
    EXPECT_EQ(Fetch(rival.BaseUrl() + "/catalog.json", {.CaFile = rival.CaFile().string()}).Status, 200);
    server.Stop();
    server.Stop();
    EXPECT_FALSE(server.IsRunning());
    EXPECT_EQ(Fetch(server.BaseUrl() + "/catalog.json").Code, CURLE_COULDNT_CONNECT);
    EXPECT_TRUE(HttpFileServer(site).CaFile().empty()) << "plain HTTP has no CA file";
}

}  // namespace
