// A client with v1 fully cached updates to v2 against the real file server on 127.0.0.1, with one
// fault per case: the server's (missing, failing, cut-short, lying, stalled or tampered files), the
// client's (a wrong cipher key) and the device's (a full disk, bytes flipped in its cache). Each case
// shows the faulted run's reports, that nothing already verified is lost, the cause in the log, and
// that the next start with the fault gone recovers.

#include <sys/socket.h>

#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "content/ContentFixture.h"
#include "content/ContentPublisher.h"
#include "content/LarkAA_AssetBundleResource.h"
#include "engine/web/HttpFileServer.h"
#include "runtime/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using Lark::LarkAA_AssetBundleResource;
using Lark::LarkAddressableManager;
using Lark::UpdateStatusCode;
using Status = Engine::AsyncOperationStatus;

// A port on 127.0.0.1 that nothing listens on.
uint16_t RefusingPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

void FlipBytes(const fs::path& file) {
    auto bytes = ContentTest::ReadAll(file);
    bytes[1] ^= 0x10;
    bytes[bytes.size() / 2] ^= 0x01;
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

class UpdateFaultTest : public ContentTest::ContentFixture {
public:
    UpdateFaultTest() { files.Start(); }

    // v1 and v2 differ in the code bundle only; the ui bundle is the same in both.
    void PublishVersion(int version) {
        Lark::PublishGroup ui{.Name = "ui", .Encryption = Lark::EncrypyType::AESStreamProcessorWithSeek};
        ui.Assets = {{"Assets/Bundles/UI/Title.txt", Bytes("Tessel")}};
        Lark::PublishGroup code{.Name = "code", .Encryption = Lark::EncrypyType::AESStreamProcessor};
        code.Assets = {{"Assets/Bundles/Code/Model.bytes", Bytes("model v" + std::to_string(version))}};
        published = Lark::ContentPublisher::Publish({ui, code}, {.OutFolder = www, .SigningKey = privateKey});
    }

    // A new start of the client, its content served from `baseUrl` (the file server's by default).
    void Start(std::string baseUrl = {}) {
        Restart();
        Engine::ResourceManager::Instance().SetPlaceholder("BundleServerUrl",
                                                           baseUrl.empty() ? files.BaseUrl() : baseUrl);
    }

    std::string Text(const std::string& key) {
        auto task = LarkAddressableManager::LoadAsync<Engine::TextAsset>(key);
        EXPECT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
        auto asset = task.IsCompleted() ? task.GetResult() : nullptr;
        return asset ? asset->Text() : "(" + LarkAddressableManager::LoadError(key) + ")";
    }

    // The cache files of the bundles, by name, with their bytes.
    std::map<std::string, std::vector<uint8_t>> CachedBundles() const {
        std::map<std::string, std::vector<uint8_t>> cached;
        auto folder = LarkAA_AssetBundleResource::GetEncryptedCachePath();
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(folder, ec))
            cached[entry.path().filename().string()] = ContentTest::ReadAll(entry.path());
        return cached;
    }

    fs::path CatalogFolder() const { return Engine::Device::PersistentDataPath() / "content-catalog"; }

    // The cached catalog set verifies, with nothing half written beside it.
    void ExpectAVerifiedCatalogSet() const {
        auto json = ContentTest::ReadAll(CatalogFolder() / "catalog.json");
        auto signature = ContentTest::AsText(ContentTest::ReadAll(CatalogFolder() / "catalog.sig"));
        EXPECT_TRUE(Engine::ContentCatalog::VerifySignature(json, signature, publicKey));
        EXPECT_EQ(std::distance(fs::directory_iterator(CatalogFolder()), {}), 3);
    }

    static std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

    fs::path www = data.Path() / "www";
    Engine::HttpFileServer files{www};
    Lark::PublishResult published;
};

struct FaultCase {
    const char* name;
    // Applied after v2 is published, before the faulted start.
    std::function<void(UpdateFaultTest&)> fault;
    // What the faulted run's final report carries.
    Status status;
    UpdateStatusCode code;
    // Found in the final report's message (failed runs), and in the log.
    const char* cause;
    // Undoes the fault before the next start.
    std::function<void(UpdateFaultTest&)> heal;
    // What the next start ends with.
    UpdateStatusCode recovered = UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES;
};

TEST_F(UpdateFaultTest, FromACachedV1ToV2EveryFaultIsReportedLosesNothingAndHealsOnTheNextStart) {
    using T = UpdateFaultTest;
    auto serverFault = [](const char* path, Engine::HttpFault fault) {
        return [path, fault](T& t) { t.files.SetFault(path, fault); };
    };
    auto clearFaults = [](T& t) { t.files.ClearFaults(); };
    auto republish = [](T& t) { t.PublishVersion(2); };
    auto writeServed = [](const char* name, std::string text) {
        return [name, text](T& t) { std::ofstream(t.www / name, std::ios::trunc) << text; };
    };
    const UpdateStatusCode downloaded = UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES;
    const UpdateStatusCode cached = UpdateStatusCode::DETECTED_SIZE_OF_RESOURCES_TO_DOWNLOAD;
    const FaultCase cases[] = {
        {"catalog hash 404", serverFault("/catalog.hash", {.Status = 404}), Status::Failed,
         UpdateStatusCode::ERROR_CHECKING_RESOURCE_LIST, "404", clearFaults},
        {"catalog 500", serverFault("/catalog.json", {.Status = 500}), Status::Failed,
         UpdateStatusCode::ERROR_UPDATING_RESOURCE_LIST, "500", clearFaults},
        {"connection refused", [](T& t) { t.Start("http://127.0.0.1:" + std::to_string(RefusingPort())); },
         Status::Failed, UpdateStatusCode::ERROR_CHECKING_RESOURCE_LIST, "127.0.0.1", [](T&) {}},
        {"bundle 404", serverFault("/code.bundle", {.Status = 404}), Status::Failed,
         UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES, "Unable to load asset bundle from : ", clearFaults},
        {"bundle 500", serverFault("/code.bundle", {.Status = 500}), Status::Failed,
         UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES, "Unable to load asset bundle from : ", clearFaults},
        {"bundle truncated", serverFault("/code.bundle", {.TruncateAfterBytes = 10}), Status::Failed,
         UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES, "/code.bundle", clearFaults},
        {"Content-Length short", serverFault("/code.bundle", {.DeclaredLengthDelta = -10}), Status::Failed,
         UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES, "/code.bundle", clearFaults},
        {"Content-Length long", serverFault("/code.bundle", {.DeclaredLengthDelta = 10}), Status::Failed,
         UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES, "/code.bundle", clearFaults},
        {"bundle corrupted", [](T& t) { FlipBytes(t.www / "code.bundle"); }, Status::Failed,
         UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES, "/code.bundle", republish},
        {"bundle hash mismatch",
         [](T& t) {
             // A signed catalog that names another hash for the code bundle.
             auto json = ContentTest::AsText(ContentTest::ReadAll(t.www / "catalog.json"));
             const std::string& hash = t.published.Bundles[1].Hash;
             json.replace(json.find(hash), hash.size(), std::string(32, 'a'));
             std::vector<uint8_t> bytes(json.begin(), json.end());
             std::ofstream(t.www / "catalog.json", std::ios::trunc) << json;
             std::ofstream(t.www / "catalog.sig", std::ios::trunc)
                 << Engine::ContentCatalog::Sign(bytes, t.privateKey);
             std::ofstream(t.www / "catalog.hash", std::ios::trunc)
                 << Engine::WebRequest::ContentHash(bytes.data(), bytes.size());
         },
         Status::Failed, UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES, "/code.bundle", republish},
        {"stall mid-body", serverFault("/code.bundle", {.StallAfterBytes = 10}), Status::Failed,
         UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES, "Request timeout", clearFaults},
        {"wrong cipher key",
         [](T& t) {
             Lark::BundleCipherSettings wrong;
             wrong.AESKey = "WRONGKEYWRONGKEY";
             Lark::BundleCipherSettings::SetCurrent(wrong);
             t.Start();
         },
         Status::Succeeded, downloaded, "open as a bundle through its cipher",
         [](T&) { Lark::BundleCipherSettings::SetCurrent({}); }, cached},
        {"tampered signature", writeServed("catalog.sig", std::string(128, '0')), Status::Failed,
         UpdateStatusCode::ERROR_UPDATING_RESOURCE_LIST, "The content catalog signature does not verify",
         republish},
        {"non-hex catalog hash", writeServed("catalog.hash", "not a hash at all"), Status::Failed,
         UpdateStatusCode::ERROR_CHECKING_RESOURCE_LIST, "The remote content catalog hash is not valid",
         republish},
        {"disk full while the catalog is cached", [](T& t) { Engine::DiskQuota::Set(t.CatalogFolder(), 64); },
         Status::Succeeded, downloaded, "Cannot cache the content catalog",
         [](T&) { Engine::DiskQuota::Clear(); }, cached},
        {"disk full while a bundle is cached",
         [](T&) { Engine::DiskQuota::Set(LarkAA_AssetBundleResource::GetEncryptedCachePath(), 64); },
         Status::Succeeded, downloaded, "No space left on device", [](T&) { Engine::DiskQuota::Clear(); },
         downloaded},
        {"bytes flipped in a cached bundle",
         [](T& t) {
             FlipBytes(LarkAA_AssetBundleResource::GetEncryptedCachePath() / t.published.Bundles[0].Hash);
         },
         Status::Succeeded, downloaded, "does not match its hash", [](T&) {}, cached},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // v1, fully cached.
        fs::remove_all(Engine::Device::PersistentDataPath());
        PublishVersion(1);
        Start();
        ASSERT_EQ(RunUpdate().back().code, UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES);
        const auto v1Bundles = CachedBundles();
        ASSERT_EQ(v1Bundles.size(), 2u);

        PublishVersion(2);
        Start();
        c.fault(*this);
        ET::LogCapture log;
        EngineTest::LogCapture engineLog;
        auto reports = RunUpdate();
        Engine::DiskQuota::Clear();
        files.ClearFaults();

        // One final report, after reports of running steps.
        ASSERT_FALSE(reports.empty());
        for (size_t i = 0; i + 1 < reports.size(); ++i)
            EXPECT_EQ(reports[i].status, Status::None);
        const Report& last = reports.back();
        EXPECT_EQ(last.status, c.status) << last.message;
        EXPECT_EQ(last.code, c.code) << last.message;
        bool logged = false;
        if (c.status == Status::Failed) {
            EXPECT_NE(last.message.find(c.cause), std::string::npos) << last.message;
            for (const auto& error : log.Messages(ET::LogKind::Error))
                logged |= error.find(last.message) != std::string::npos;
        } else {
            for (const auto& [channel, text] : engineLog.lines)
                logged |= text.find(c.cause) != std::string::npos;
            if (std::string(c.name) == "wrong cipher key") {
                std::string text = Text("Assets/Bundles/Code/Model.bytes");
                EXPECT_NE(text.find(c.cause), std::string::npos) << text;
            }
        }
        EXPECT_TRUE(logged) << c.cause;

        // Nothing already verified is lost: the v1 bundles are cached as they were (the one with
        // flipped bytes was fetched again, the same bytes), and the cached catalog set verifies.
        auto now = CachedBundles();
        for (const auto& [name, bytes] : v1Bundles) {
            ASSERT_TRUE(now.contains(name)) << name;
            EXPECT_EQ(now[name], bytes) << name;
        }
        ExpectAVerifiedCatalogSet();
        for (const auto& [name, bytes] : now)
            EXPECT_EQ(Engine::WebRequest::ContentHash(bytes.data(), bytes.size()), name);

        // The next start, with the fault gone, recovers: v2 is what the client has.
        c.heal(*this);
        Start();
        const Report healed = RunUpdate().back();
        EXPECT_EQ(healed.status, Status::Succeeded) << healed.message;
        EXPECT_EQ(healed.code, c.recovered) << healed.message;
        EXPECT_EQ(Text("Assets/Bundles/Code/Model.bytes"), "model v2");
        EXPECT_EQ(Text("Assets/Bundles/UI/Title.txt"), "Tessel");
        EXPECT_EQ(ContentTest::AsText(ContentTest::ReadAll(CatalogFolder() / "catalog.json")),
                  ContentTest::AsText(ContentTest::ReadAll(www / "catalog.json")));
    }
}

}  // namespace
