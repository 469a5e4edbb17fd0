/*
 * Bundle recipes become served bytes plus catalog entries in Publish, ServeCatalog puts the
 * catalog with its hash and signature on the loopback server, and RunUpdate drives the client's
 * update against them. Catalog addresses go through the {BundleServerUrl} placeholder, which the
 * constructor and Restart point at the server, so no port is written into the catalog. The
 * resource manager, asset manager, cipher settings, current settings and data path are shared by
 * the whole process, so the constructor sets them up and the destructor resets or restores them. A
 * test publishes first, then updates or loads while RunUntil runs the frames.
 */
#pragma once
// What the content tests share: a data folder of their own, in-memory settings, a manual clock and a
// loop, a real HTTP server on 127.0.0.1 serving content built here (bundles written with the
// archive writer and enciphered with the ciphers' write streams, a catalog signed with a fresh key),
// and a way to run frames until something holds. Test code only; main thread.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/AESStreamProcessor.h"
#include "content/AESStreamProcessorWithSeek.h"
#include "content/BundleCipherSettings.h"
#include "content/EncrypyType.h"
#include "content/LarkAddressableManager.h"
#include "content/LarkAddressableTypes.h"
#include "engine/EngineTestSupport.h"
#include "engine/LoopbackHttpServer.h"
#include "engine/bundle/AssetBundleWriter.h"
#include "engine/catalog/BundleCache.h"
#include "engine/catalog/ContentCatalog.h"
#include "engine/catalog/ResourceManager.h"
#include "engine/device/Device.h"
#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/settings/MemorySettings.h"
#include "engine/stream/FileStream.h"
#include "engine/web/WebRequestEngine.h"

namespace ContentTest {

// A file that cannot be opened reads as empty rather than failing, so two missing files compare
// equal.
inline std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::string AsText(const std::vector<uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// One bundle of the test content.
struct BundleRecipe {
    // Serves as catalog key, last part of the URL, part of a file name and the name given to the
    // cipher stream, so it must be unique within a catalog and hold no path.
    std::string name;  // "ui.bundle"
    Lark::EncrypyType cipher = Lark::EncrypyType::AESStreamProcessorWithSeek;
    std::vector<std::pair<std::string, std::string>> texts;  // asset name, text
    // Extra catalog keys for the texts; neither the bundle nor its scenes get them.
    std::vector<std::string> labels;
    int retryCount = 0;
    int timeout = 0;
    // Publishes "" as the bundle's hash while its CRC and size stay real.
    bool emptyHash = false;
    std::vector<std::pair<std::string, std::string>> scenes;  // scene path, document
};

class ContentFixture : public testing::Test {
protected:
    // The members are already constructed here, so the server can give its address and the folder
    // exists. Reset comes before InstallLarkContent, and the same order is kept in Restart. The
    // key pair is new for each test, and its public half goes to the client while privateKey signs
    // the catalogs.
    ContentFixture() {
        Engine::Device::SetPersistentDataPath(data.Path() / "data");
        previousSettings = Engine::Settings::SetCurrent(std::make_shared<Engine::MemorySettings>());
        Engine::ResourceManager::Instance().Reset();
        Lark::InstallLarkContent(Engine::ResourceManager::Instance());
        Lark::LarkAddressableManager::ResetState();
        Lark::BundleCipherSettings::SetCurrent({});
        auto keys = Engine::ContentCatalog::GenerateKeyPair();
        privateKey = keys.first;
        publicKey = keys.second;
        auto& rm = Engine::ResourceManager::Instance();
        rm.Settings.RemoteCatalogUrl = "{BundleServerUrl}/catalog.json";
        rm.Settings.CatalogPublicKey = publicKey;
        rm.SetPlaceholder("BundleServerUrl", server.Url("/content"));
    }
    // The body runs before the members are destroyed, so the shared managers are reset while the
    // server, the application, the clock and the folder still exist.
    ~ContentFixture() override {
        Engine::ResourceManager::Instance().Reset();
        Lark::LarkAddressableManager::ResetState();
        Lark::BundleCipherSettings::SetCurrent({});
        Engine::Settings::SetCurrent(previousSettings);
        Engine::Device::SetPersistentDataPath({});
    }

    // The id tells the client how to read the bundle, so it must agree with the stream BuildBundle
    // writes through for the same cipher.
    static std::string ProviderOf(Lark::EncrypyType cipher) {
        switch (cipher) {
            case Lark::EncrypyType::AESStreamProcessor:
                return "Lark.LarkAAEncrypt_AssetBundleProvider_AES";
            case Lark::EncrypyType::AESStreamProcessorWithSeek:
                return "Lark.LarkAAEncrypt_AssetBundleProvider_AESWithSeek";
            default:
                return "Lark.LarkAAEncrypt_AssetBundleProvider";
        }
    }

    // The bundle file as published: the archive, enciphered as the bundle's cipher says.
    std::vector<uint8_t> BuildBundle(const BundleRecipe& bundle, uint32_t* crc) {
        Engine::AssetBundleWriter writer(bundle.name);
        for (const auto& [name, text] : bundle.texts)
            writer.AddText(name, text);
        for (const auto& [path, document] : bundle.scenes)
            writer.AddScene(path, document);
        Engine::BundleArchiveInfo info;
        // The CRC is taken from the archive before it is enciphered, unlike the catalog's hash,
        // which Publish computes over the enciphered bytes.
        std::vector<uint8_t> archive = writer.ToBytes(&info);
        *crc = info.Crc;
        if (bundle.cipher == Lark::EncrypyType::None) return archive;
        auto path = data.Path() / ("published-" + bundle.name);
        auto file =
            std::make_shared<Engine::FileStream>(path, Engine::FileMode::Create, Engine::FileAccess::Write);
        ET::Ref<Lark::DataConverterBase> cipher;
        if (bundle.cipher == Lark::EncrypyType::AESStreamProcessor) {
            cipher = new Lark::AESStreamProcessor();
        } else {
            cipher = new Lark::AESStreamProcessorWithSeek();
        }
        auto out = cipher->CreateWriteStream(file, bundle.name);
        out->Write(std::span<const uint8_t>(archive));
        // Dispose must come before the file is read back: bytes still held by the stream would be
        // missing from the published bundle.
        out->Dispose();
        return ReadAll(path);
    }

    // Builds the bundles, the catalog, its hash and signature, and serves them under /content/.
    void Publish(const std::vector<BundleRecipe>& bundles, bool sign = true) {
        nlohmann::json locations = nlohmann::json::array();
        for (const auto& bundle : bundles) {
            uint32_t crc = 0;
            std::vector<uint8_t> published = BuildBundle(bundle, &crc);
            std::string hash = Engine::WebRequest::ContentHash(published.data(), published.size());
            // The local vector hides the member of the same name, hence the explicit this.
            this->published[bundle.name] = published;
            server.Set("/content/" + bundle.name, {200, AsText(published), "", -1});
            // Taken before the bundle's own entry is pushed, so it is that entry's position and
            // the assets below can name it as their dependency. With two texts in the first
            // bundle, the bundle is 0, its texts are 1 and 2, and the next bundle is 3.
            size_t index = locations.size();
            locations.push_back({{"Keys", {bundle.name}},
                                 {"InternalId", "{BundleServerUrl}/" + bundle.name},
                                 {"ProviderId", ProviderOf(bundle.cipher)},
                                 {"ResourceType", "IAssetBundleResource"},
                                 {"Data",
                                  {{"Type", "Lark.LarkAA_AssetBundleRequestOptions"},
                                   {"Hash", bundle.emptyHash ? "" : hash},
                                   {"Crc", crc},
                                   {"BundleName", bundle.name},
                                   {"BundleSize", published.size()},
                                   {"Timeout", bundle.timeout},
                                   {"RetryCount", bundle.retryCount}}}});
            for (const auto& [asset, text] : bundle.texts) {
                // The braces make a one-element array, which the labels then extend: asset "Title"
                // with label "menu" gives ["Title","menu"].
                nlohmann::json keys = {asset};
                for (const auto& label : bundle.labels)
                    keys.push_back(label);
                locations.push_back({{"Keys", keys},
                                     {"InternalId", asset},
                                     {"ProviderId", Engine::ResourceManager::BundledAssetProviderId},
                                     {"ResourceType", "TextAsset"},
                                     {"Dependencies", {index}}});
            }
            for (const auto& [path, document] : bundle.scenes) {
                locations.push_back({{"Keys", {path}},
                                     {"InternalId", path},
                                     {"ProviderId", Engine::ResourceManager::SceneProviderId},
                                     {"ResourceType", "Scene"},
                                     {"Dependencies", {index}}});
            }
        }
        // Dumped once and kept as text, because the hash and the signature cover exact bytes and a
        // second dump of edited JSON would need both again.
        catalogJson = nlohmann::json{
            {"LocatorId", Engine::ContentCatalog::MainCatalogId},
            {"Locations",
             locations}}.dump();
        ServeCatalog(catalogJson, sign);
    }

public:
    // Serves `json` as the catalog, with its hash and (when `sign`) its signature.
    void ServeCatalog(const std::string& json, bool sign = true) {
        std::vector<uint8_t> bytes(json.begin(), json.end());
        server.Set("/content/catalog.json", {200, json, "", -1});
        server.Set("/content/catalog.hash",
                   {200, Engine::WebRequest::ContentHash(bytes.data(), bytes.size()), "", -1});
        // Without signing, the signature path is left as it was: not set after a first publish, or
        // still holding an earlier catalog's signature.
        if (sign)
            server.Set("/content/catalog.sig",
                       {200, Engine::ContentCatalog::Sign(bytes, privateKey), "", -1});
    }

    // What a new start of the client begins with: the catalog system and the asset manager as a new
    // process finds them, the files on the device as they are; the content served under `path`.
    void Restart(const std::string& path = "/content") {
        // Does the constructor's catalog setup again with the same public key. The settings store,
        // the cipher settings and what the server holds are not touched here, so a test can change
        // the served content and then restart against it.
        auto& rm = Engine::ResourceManager::Instance();
        rm.Reset();
        Lark::InstallLarkContent(rm);
        rm.Settings.RemoteCatalogUrl = "{BundleServerUrl}/catalog.json";
        rm.Settings.CatalogPublicKey = publicKey;
        rm.SetPlaceholder("BundleServerUrl", server.Url(path));
        Lark::LarkAddressableManager::ResetState();
    }

protected:
    // Runs frames of 100 ms on the manual clock until `done` holds.
    template <class Done>
    bool RunUntil(Done done, int maxFrames = 5000) {
        // The limit is 5000 frames, or 500 seconds on the manual clock, so a condition that never
        // holds ends in false instead of a hang.
        for (int i = 0; i < maxFrames && !done(); ++i) {
            clock->Advance(100);
            app->RunFrame();
            // Advancing the manual clock takes no real time, but sockets need some, so each frame
            // also waits briefly on the web engine and stops early once `done` holds.
            Engine::WebRequestEngine::Instance().WaitUntil([&] { return done(); }, 1);
        }
        // Asked again so that a condition met in the last frame still counts; `done` is called
        // many times and must not have side effects.
        return done();
    }

    struct Report {
        Engine::AsyncOperationStatus status;
        float progress;
        std::string message;
        Lark::UpdateStatusCode code;
    };

    // Runs the update flow to its end and returns every report.
    std::vector<Report> RunUpdate() {
        std::vector<Report> reports;
        auto task = Lark::LarkAddressableManager::UpdateAddressablesAllAssets(
            [&reports](Engine::AsyncOperationStatus s, float p, const std::string& m,
                       Lark::UpdateStatusCode c) {
                reports.push_back({s, p, m, c});
            });
        EXPECT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
        // After a timeout the check above has already failed the test, and the reports gathered so
        // far are returned without touching the unfinished task.
        if (task.IsCompleted()) task.GetResult();
        // The callback refers to the local `reports`, so it must not stay registered after this
        // method returns.
        Lark::LarkAddressableManager::_updateCb.clear();
        return reports;
    }

public:
    // Declared before the clock, the application and the server, so it is destroyed after them.
    EngineTest::TempFolder data;
    Engine::ScopedManualClock clock{1'000'000};
    Engine::ScopedApplication app;
    EngineTest::LoopbackHttpServer server;
    std::shared_ptr<Engine::Settings> previousSettings;
    std::string privateKey;
    std::string publicKey;
    std::string catalogJson;
    // The bytes as served, after enciphering, by bundle name; publishing a name again replaces its
    // entry.
    std::map<std::string, std::vector<uint8_t>> published;
};

}  // namespace ContentTest
