// The tessel-content tool, run as users run it (the binary built beside this suite): keygen's key
// pair, config's document checked against an independent decryption and refused with a wrong key,
// and serve answering over HTTPS with the CA file it writes, logging each request, stopped with SIGTERM.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "MissingTool.h"
#include "engine/EngineTestSupport.h"
#include "engine/crypto/Aes.h"
#include "engine/crypto/Base64.h"

namespace {

// Starts from the running test binary, so the current folder does not matter:
// build/tests/content_tests leads to build/tools/tessel-content. It relies on Linux's /proc.
std::filesystem::path ToolPath() {
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "tools" / "tessel-content";
}

struct Result {
    // Stays -1 when no pipe could be made or when a signal ended the tool, so it cannot be
    // mistaken for a real exit code.
    int exitCode = -1;
    std::string output;  // stdout and stderr
};

// Runs the tool with `args` (no shell), environment extended by `env` ("NAME=value").
Result RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    // Everything the child needs is built before fork: between fork and exec it only redirects.
    std::string tool = ToolPath().string();
    // These arrays borrow the characters of `tool`, `args` and `env`, which all outlive the exec
    // call; both must end in a null pointer.
    std::vector<char*> argv{tool.data()};
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (const auto& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    pid_t pid = ::fork();
    // The child leaves through _exit when exec fails, so it does not run the test process's exit
    // handlers or flush its copied buffers. The code 127 is what shells use for a command that was
    // not found.
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::execve(tool.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    Result result;
    char buffer[4096];
    // Reads to the end before waiting, since a tool that fills the pipe would block and never
    // exit. The end arrives only because the parent closed its own write end above.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ContentTool : public testing::Test {
protected:
    // Checks for the binary first, so a missing build is reported as such and not as an exit code
    // of 127 in each test.
    void SetUp() override {
        if (!std::filesystem::exists(ToolPath()))
            TESSEL_SKIP_MISSING("tessel-content is not built at " + ToolPath().string());
    }
    EngineTest::TempFolder folder;
};

TEST_F(ContentTool, KeygenWritesAnEd25519PairAndKeepsAnExistingKey) {
    auto priv = (folder / "sign.key").string();
    auto pub = (folder / "sign.pub").string();
    auto made = RunTool({"keygen", "--private", priv, "--public", pub});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_EQ(std::filesystem::status(priv).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // Reads the key with OpenSSL itself instead of the tool's own code, so the file is shown to be
    // a standard PEM private key.
    std::FILE* file = std::fopen(priv.c_str(), "r");
    ASSERT_NE(file, nullptr);
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_id(key), EVP_PKEY_ED25519);
    // A raw Ed25519 public key is 32 bytes; `length` passes in the room available and comes back
    // as the bytes written.
    uint8_t raw[32];
    size_t length = sizeof raw;
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(key, raw, &length), 1);
    EVP_PKEY_free(key);
    // The public key is derived here from the private file, so the printed one must belong to the
    // key that was saved.
    EXPECT_NE(made.output.find("public key (Base64): " + Engine::Base64::Encode(std::span(raw, length))),
              std::string::npos)
        << made.output;

    auto before = Read(priv);
    auto again = RunTool({"keygen", "--private", priv, "--public", pub});
    // Without --force an existing key is refused and its bytes stay; the run with --force below
    // must put a different key in place.
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.output.find("already exists"), std::string::npos) << again.output;
    EXPECT_EQ(Read(priv), before);
    EXPECT_EQ(RunTool({"keygen", "--private", priv, "--public", pub, "--force"}).exitCode, 0);
    EXPECT_NE(Read(priv), before);
}

TEST_F(ContentTool, ConfigDocumentRoundTripsAndDecryptsIndependently) {
    const std::string inner =
        R"({"HotFixUrlOurer":"https://cdn/o","HotFixUrlInner":"https://cdn/i","HotFixUrlDebug":"https://cdn/d"})";
    std::ofstream(folder / "inner.json") << inner;
    // The line break is deliberate: the key file holds 16 characters plus a newline, and the
    // decryption below uses only the 16.
    std::ofstream(folder / "key.txt") << "K3yK3yK3yK3yK3y1\n";
    auto in = (folder / "inner.json").string();
    auto doc = (folder / "doc.json").string();
    auto made =
        RunTool({"config", "encrypt", "--key-file", (folder / "key.txt").string(), "--in", in, "--out", doc});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    EXPECT_EQ(made.output.find("warning"), std::string::npos) << made.output;

    // The document as the client reads it: Base64 inside {"data": ...}, AES-128-ECB, PKCS #7.
    auto document = nlohmann::json::parse(Read(doc));
    ASSERT_EQ(document.size(), 1u);
    Engine::Aes aes;
    aes.SetKey(
        std::vector<uint8_t>{'K', '3', 'y', 'K', '3', 'y', 'K', '3', 'y', 'K', '3', 'y', 'K', '3', 'y', '1'});
    aes.Padding = Engine::PaddingMode::PKCS7;
    auto plain = aes.Decrypt(Engine::Base64::Decode(document["data"].get<std::string>()));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), inner);

    auto back = (folder / "back.json").string();
    // The key comes from the environment this time, while encrypting took it from a file, so both
    // ways must give the same key.
    auto decrypted = RunTool({"config", "decrypt", "--in", doc, "--out", back},
                             {"TESSEL_CONFIG_AES_KEY=K3yK3yK3yK3yK3y1"});
    ASSERT_EQ(decrypted.exitCode, 0) << decrypted.output;
    EXPECT_EQ(Read(back), inner);

    // This key has a valid form, so the failure has to come from decrypting. ECB uses no random
    // start value, so the same document and key give the same outcome on every run.
    auto wrong = RunTool({"config", "decrypt", "--in", doc, "--out", back},
                         {"TESSEL_CONFIG_AES_KEY=AAAAAAAAAAAAAAAA"});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.output.find("doc.json: cannot decrypt"), std::string::npos) << wrong.output;
    auto badKey = RunTool({"config", "encrypt", "--in", in, "--out", doc}, {"TESSEL_CONFIG_AES_KEY=short"});
    EXPECT_EQ(badKey.exitCode, 1);
    EXPECT_NE(badKey.output.find("16 ASCII letters and digits"), std::string::npos) << badKey.output;
    // The plain inner JSON is given as input: it parses, but it has no encrypted "data" and is
    // refused for that.
    auto notJson =
        RunTool({"config", "decrypt", "--in", in, "--out", back}, {"TESSEL_CONFIG_AES_KEY=K3yK3yK3yK3yK3y1"});
    EXPECT_EQ(notJson.exitCode, 1);
    EXPECT_NE(notJson.output.find("is not a configuration document"), std::string::npos) << notJson.output;

    // A download server the client would refuse (missing, or not a web address) is warned about.
    std::ofstream(folder / "odd.json")
        << R"({"HotFixUrlOurer":"cdn.example.com/content","HotFixUrlInner":"https://cdn/i"})";
    auto odd = RunTool({"config", "encrypt", "--in", (folder / "odd.json").string(), "--out", doc},
                       {"TESSEL_CONFIG_AES_KEY=K3yK3yK3yK3yK3y1"});
    // Both problems only warn: the document is still written and the exit code stays 0.
    EXPECT_EQ(odd.exitCode, 0) << odd.output;
    EXPECT_NE(odd.output.find("odd.json: \"HotFixUrlOurer\" is not an http:// or https:// address"),
              std::string::npos)
        << odd.output;
    EXPECT_NE(odd.output.find("odd.json has no \"HotFixUrlDebug\""), std::string::npos) << odd.output;
}

// libcurl's write callback. The data has no terminating zero, so its length is passed on, and
// returning anything but the full byte count would make curl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

TEST_F(ContentTool, ServeAnswersOverHttpsUntilStopped) {
    std::filesystem::create_directories(folder / "site");
    std::ofstream(folder / "site" / "catalog.hash") << "0123abcd";
    auto ca = (folder / "ca.pem").string();

    std::string tool = ToolPath().string();
    std::string root = (folder / "site").string();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t pid = ::fork();
    // Only standard output goes into the pipe, so the address, the request log and the closing
    // line are all expected there; error output goes where the test's own goes.
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::execl(tool.c_str(), tool.c_str(), "serve", "--root", root.c_str(), "--https", "--ca-out",
                ca.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The tool prints its address and CA file once it listens: read until both lines are there.
    std::string output;
    char buffer[512];
    // `back()` is reached only once "CA file: " has been found, so it is never called on an empty
    // string. The closing line break shows that the path has been read whole.
    while (output.find("CA file: ") == std::string::npos || output.back() != '\n') {
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        // The tool ended or the read failed; the check for " at " below then fails and shows what
        // was printed, instead of the loop waiting forever.
        if (n <= 0) break;
        output.append(buffer, static_cast<size_t>(n));
    }
    auto at = output.find(" at ");
    ASSERT_NE(at, std::string::npos) << output;
    // Skips the four characters of " at " and takes the rest of that line. With `at` at 10 and the
    // line break at 40, the address is the 26 characters from 14.
    std::string url = output.substr(at + 4, output.find('\n', at) - at - 4) + "/catalog.hash";
    EXPECT_EQ(url.rfind("https://127.0.0.1:", 0), 0u) << url;

    auto get = [&ca](const std::string& address) {
        CURL* curl = curl_easy_init();
        std::string body;
        curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
        // Curl checks the server's certificate against the file the tool wrote, so a CA that does
        // not match the served certificate fails the request.
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        // An empty proxy turns off any proxy named in the environment, which could not reach this
        // loopback server.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        // A 404 also counts as CURLE_OK, because curl is not told to fail on HTTP errors; the
        // second request relies on that.
        EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
        curl_easy_cleanup(curl);
        return body;
    };
    EXPECT_EQ(get(url), "0123abcd");
    get(url.substr(0, url.rfind('/')) + "/missing.bundle?v=1");

    ::kill(pid, SIGTERM);
    // Collects the remaining log lines until the tool closes its output on exit, and only then is
    // the process waited for.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit with 0 shows that the tool handled SIGTERM itself; by default the signal would
    // end it and WIFEXITED would be false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("stopped after 2 requests"), std::string::npos) << output;
    // Each request is logged as web servers log them (Common Log Format): method, target, status,
    // body bytes.
    const std::string stamp = R"(127\.0\.0\.1 - - \[\d{2}/[A-Z][a-z]{2}/\d{4}:\d{2}:\d{2}:\d{2} \+0000\] )";
    // The 8 is the length of "0123abcd", the whole content of the served file.
    EXPECT_TRUE(std::regex_search(output, std::regex(stamp + R"("GET /catalog\.hash HTTP/1\.1" 200 8\n)")))
        << output;
    // The query must appear in the logged target. The size is left open because the body of the
    // 404 answer is not fixed by this test.
    EXPECT_TRUE(
        std::regex_search(output, std::regex(stamp + R"("GET /missing\.bundle\?v=1 HTTP/1\.1" 404 \d+\n)")))
        << output;
}

}  // namespace
