// The content update flow end to end: content built and signed here, served over HTTP on 127.0.0.1,
// checked, updated, sized, downloaded, cached and loaded through LarkAddressableManager.

#include "content/ContentFixture.h"

namespace {

using ContentTest::BundleRecipe;
using Lark::LarkAddressableManager;
using Lark::UpdateStatusCode;
using Status = Engine::AsyncOperationStatus;

class UpdateFlowTest : public ContentTest::ContentFixture {
protected:
    // Every report but the last carries None and a running code, in step order; returns the last.
    static Report CheckSequence(const std::vector<Report>& reports) {
        EXPECT_FALSE(reports.empty());
        if (reports.empty()) return {};
        int lastCode = 0;
        for (size_t i = 0; i + 1 < reports.size(); ++i) {
            EXPECT_EQ(reports[i].status, Status::None) << i;
            int code = int(reports[i].code);
            EXPECT_TRUE(code == 1 || code == 3 || code == 5 || code == 8) << code;
            EXPECT_GE(code, lastCode);
            lastCode = code;
        }
        EXPECT_NE(reports.back().status, Status::None);
        return reports.back();
    }

    const std::vector<BundleRecipe> content = {
        {"ui.bundle",
         Lark::EncrypyType::AESStreamProcessorWithSeek,
         {{"Assets/Bundles/UI/Title.txt", "Tessel"}},
         {"ui"}},
        {"code.bundle",
         Lark::EncrypyType::AESStreamProcessor,
         {{"Assets/Bundles/Code/Model.bytes", "model"}},
         {"code"}},
        {"config.bundle",
         Lark::EncrypyType::None,
         {{"Assets/Bundles/Config/Unit.bytes", "units"}},
         {"config"}},
    };
};

TEST_F(UpdateFlowTest, DownloadsWhatIsMissingThenASecondRunDownloadsNothing) {
    Publish(content);
    auto reports = RunUpdate();
    Report last = CheckSequence(reports);
    EXPECT_EQ(last.status, Status::Succeeded);
    EXPECT_EQ(last.code, UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES);
    EXPECT_EQ(last.message, "");
    bool sawDownloading = false;
    for (const auto& r : reports) {
        if (r.code != UpdateStatusCode::DOWNLOADING_RESOURCES) continue;
        sawDownloading = true;
        EXPECT_NE(r.message.find('/'), std::string::npos);
    }
    EXPECT_TRUE(sawDownloading);
    for (const auto& bundle : content)
        EXPECT_EQ(server.Count("/content/" + bundle.name), 1) << bundle.name;
    // The catalog update takes the hash the check has just received.
    EXPECT_EQ(server.Count("/content/catalog.hash"), 1);
    EXPECT_EQ(Engine::Settings::Current().GetString(LarkAddressableManager::PrefsName, "unset"), "");

    // The enciphered bundles are in "eb", the plain one in the engine's bundle cache.
    auto title = LarkAddressableManager::Load<Engine::TextAsset>("Assets/Bundles/UI/Title.txt");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->Text(), "Tessel");

    // A second start: the catalog is unchanged and every bundle is on the device.
    Engine::ResourceManager::Instance().Reset();
    Lark::InstallLarkContent(Engine::ResourceManager::Instance());
    auto& rm = Engine::ResourceManager::Instance();
    rm.Settings.RemoteCatalogUrl = "{BundleServerUrl}/catalog.json";
    rm.Settings.CatalogPublicKey = publicKey;
    rm.SetPlaceholder("BundleServerUrl", server.Url("/content"));
    LarkAddressableManager::ResetState();
    reports = RunUpdate();
    last = CheckSequence(reports);
    // The check found the cached catalog current: its update is done before the flow first looks,
    // so that step reports nothing and costs no frame.
    EXPECT_EQ(server.Count("/content/catalog.hash"), 2);
    for (const auto& r : reports)
        EXPECT_NE(r.code, UpdateStatusCode::CHECKING_CONTENT_OF_UPDATING_RESOURCES);
    EXPECT_EQ(last.status, Status::Succeeded);
    EXPECT_EQ(last.code, UpdateStatusCode::DETECTED_SIZE_OF_RESOURCES_TO_DOWNLOAD);
    EXPECT_EQ(last.message, "0");
    EXPECT_EQ(last.progress, 0.0f);
    EXPECT_EQ(server.Count("/content/catalog.json"), 1);
    for (const auto& bundle : content)
        EXPECT_EQ(server.Count("/content/" + bundle.name), 1) << bundle.name;

    // Every kind loads from the device now, through the asset manager.
    struct Case {
        const char* key;
        const char* text;
    };
    for (const Case& c :
         {Case{"Assets/Bundles/UI/Title.txt", "Tessel"}, Case{"Assets/Bundles/Code/Model.bytes", "model"},
          Case{"Assets/Bundles/Config/Unit.bytes", "units"}}) {
        auto task = LarkAddressableManager::LoadAsync<Engine::TextAsset>(c.key);
        // On the device, whatever its kind: loaded before the caller first looks.
        EXPECT_TRUE(task.IsCompleted()) << c.key;
        ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
        auto asset = task.GetResult();
        ASSERT_TRUE(asset) << c.key;
        EXPECT_EQ(asset->Text(), c.text);
    }
    for (const auto& bundle : content)
        EXPECT_EQ(server.Count("/content/" + bundle.name), 1) << bundle.name;
}

TEST_F(UpdateFlowTest, AStartWithoutTheServerLoadsWhatTheLastRunCached) {
    Publish(content);
    ASSERT_EQ(RunUpdate().back().code, UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES);
    // A damaged cached catalog would be ignored, never used; this one is intact.
    auto& rm = Engine::ResourceManager::Instance();
    Engine::ResourceManager::Instance().Reset();
    Lark::InstallLarkContent(rm);
    rm.Settings.RemoteCatalogUrl = "{BundleServerUrl}/catalog.json";
    rm.Settings.CatalogPublicKey = publicKey;
    rm.SetPlaceholder("BundleServerUrl", server.Url("/gone"));
    LarkAddressableManager::ResetState();
    Report last = RunUpdate().back();
    EXPECT_EQ(last.status, Status::Failed);
    EXPECT_EQ(last.code, UpdateStatusCode::ERROR_CHECKING_RESOURCE_LIST);
    for (const char* key : {"Assets/Bundles/UI/Title.txt", "Assets/Bundles/Code/Model.bytes",
                            "Assets/Bundles/Config/Unit.bytes"})
        EXPECT_TRUE(LarkAddressableManager::Load<Engine::TextAsset>(key)) << key;

    // A cached catalog whose signature no longer verifies is not used.
    auto cached = Engine::Device::PersistentDataPath() / "content-catalog" / "catalog.json";
    ASSERT_TRUE(std::filesystem::exists(cached));
    std::ofstream(cached, std::ios::app) << " ";
    LarkAddressableManager::ResetState();
    ASSERT_TRUE(rm.InitializeAsync().IsDone());
    EXPECT_TRUE(rm.Locators().empty());
}

TEST_F(UpdateFlowTest, EndsWithTheCodeOfTheStepThatFailed) {
    struct Case {
        const char* name;
        std::function<void(UpdateFlowTest&)> fault;
        UpdateStatusCode code;
    };
    const Case cases[] = {
        {"catalog hash missing",
         [](UpdateFlowTest& t) {
             t.server.Set("/content/catalog.hash", {404, "", "", -1});
         },
         UpdateStatusCode::ERROR_CHECKING_RESOURCE_LIST},
        {"unsigned catalog",
         [](UpdateFlowTest& t) {
             t.server.Set("/content/catalog.sig", {404, "", "", -1});
         },
         UpdateStatusCode::ERROR_UPDATING_RESOURCE_LIST},
        {"wrongly signed catalog",
         [](UpdateFlowTest& t) {
             auto other = Engine::ContentCatalog::GenerateKeyPair();
             std::vector<uint8_t> bytes(t.catalogJson.begin(), t.catalogJson.end());
             t.server.Set("/content/catalog.sig",
                          {200, Engine::ContentCatalog::Sign(bytes, other.first), "", -1});
         },
         UpdateStatusCode::ERROR_UPDATING_RESOURCE_LIST},
        {"bundle of an unknown provider",
         [](UpdateFlowTest& t) {
             std::string json = t.catalogJson;
             std::string from = "Lark.LarkAAEncrypt_AssetBundleProvider_AESWithSeek";
             json.replace(json.find(from), from.size(), "Lark.NoSuchProvider");
             t.ServeCatalog(json);
         },
         UpdateStatusCode::ERROR_GETTING_RESOURCE_FILE_SIZE},
        {"bundle server error",
         [](UpdateFlowTest& t) {
             t.server.Set("/content/ui.bundle", {500, "", "", -1});
         },
         UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES},
        {"corrupted bundle",
         [](UpdateFlowTest& t) {
             auto bytes = t.published["ui.bundle"];
             bytes[bytes.size() / 2] ^= 0x5a;
             t.server.Set("/content/ui.bundle", {200, ContentTest::AsText(bytes), "", -1});
         },
         UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Publish(content);
        c.fault(*this);
        Report last = CheckSequence(RunUpdate());
        EXPECT_EQ(last.status, Status::Failed);
        EXPECT_EQ(last.code, c.code);
        EXPECT_FALSE(last.message.empty());
        // A failed run can be run again.
        EXPECT_EQ(LarkAddressableManager::_updateStatus, Status::Failed);
    }
}

TEST_F(UpdateFlowTest, ACatalogWithoutKeysNeedsNoUpdate) {
    Publish({});
    Report last = CheckSequence(RunUpdate());
    EXPECT_EQ(last.status, Status::Succeeded);
    EXPECT_EQ(last.code, UpdateStatusCode::NO_UPDATES_NEEDED);
}

TEST_F(UpdateFlowTest, ASecondCallDuringARunIsRefusedAndCallbacksAccumulate) {
    Publish(content);
    int first = 0, second = 0, third = 0;
    auto run = LarkAddressableManager::UpdateAddressablesAllAssets(
        [&](Status, float, const std::string&, UpdateStatusCode) { ++first; });
    auto refused = LarkAddressableManager::UpdateAddressablesAllAssets(
        [&](Status, float, const std::string&, UpdateStatusCode) { ++second; });
    EXPECT_TRUE(refused.IsCompleted());
    ASSERT_TRUE(RunUntil([&] { return run.IsCompleted(); }));
    EXPECT_GT(first, 0);
    EXPECT_EQ(second, 0);
    int firstBefore = first;
    auto again = LarkAddressableManager::UpdateAddressablesAllAssets(
        [&](Status, float, const std::string&, UpdateStatusCode) { ++third; });
    ASSERT_TRUE(RunUntil([&] { return again.IsCompleted(); }));
    EXPECT_GT(third, 0);
    EXPECT_EQ(first - firstBefore, third);
}

TEST_F(UpdateFlowTest, AStepThatThrowsEndsTheRunAsFailed) {
    Publish(content);
    int calls = 0;
    std::vector<Report> reports;
    auto run = LarkAddressableManager::UpdateAddressablesAllAssets(
        [&](Status s, float p, const std::string& m, UpdateStatusCode c) {
            reports.push_back({s, p, m, c});
            if (++calls == 1) throw std::runtime_error("callback failed");
        });
    ASSERT_TRUE(RunUntil([&] { return run.IsCompleted(); }));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().status, Status::Failed);
    EXPECT_EQ(reports.back().message, "callback failed");
    EXPECT_EQ(LarkAddressableManager::_updateStatus, Status::Failed);
}

}  // namespace
