// The content update flow end to end: content built and signed here, served over HTTP on 127.0.0.1,
// checked, updated, sized, downloaded, cached and loaded through LarkAddressableManager.

#include <algorithm>
#include <optional>
#include <random>

#include "content/ContentFixture.h"
#include "runtime/LogCapture.h"

namespace {

using ContentTest::BundleRecipe;
using Lark::LarkAddressableManager;
using Lark::UpdateStatusCode;
using Status = Engine::AsyncOperationStatus;

// The cases share one three-bundle recipe, covering two stream ciphers and a plain bundle, and one
// checker for the shape of a run's reports. Cases change the server's answers after publishing, so
// the recipe itself stays constant.
class UpdateFlowTest : public ContentTest::ContentFixture {
protected:
    // Every report but the last carries None and a running code, in step order; returns the last.
    static Report CheckSequence(const std::vector<Report>& reports) {
        EXPECT_FALSE(reports.empty());
        // EXPECT_FALSE only records the failure and goes on, so this return is what keeps back()
        // from being called on an empty vector.
        if (reports.empty()) return {};
        // Zero lies below the lowest running code accepted here, so the first report passes the
        // order check whichever step it comes from.
        int lastCode = 0;
        for (size_t i = 0; i + 1 < reports.size(); ++i) {
            EXPECT_EQ(reports[i].status, Status::None) << i;
            int code = int(reports[i].code);
            EXPECT_TRUE(code == 1 || code == 3 || code == 5 || code == 8) << code;
            // Equal codes are allowed because a step may report more than once: 1, 1, 3, 8, 8
            // passes, while 1, 5, 3 fails at the 3. Steps may also be skipped.
            EXPECT_GE(code, lastCode);
            lastCode = code;
        }
        EXPECT_NE(reports.back().status, Status::None);
        return reports.back();
    }

    // The order matters to the cases that publish a second version: they edit v2[0], which has to
    // stay ui.bundle.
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

// The request counts are never cleared between the two runs, so each count below is a total over
// both. A bundle or catalog still at 1 after the second run was therefore not fetched again.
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
    // With nothing to fetch the run ends at the sizing step, its message being the size found.
    // That makes "0" a success of its own kind, apart from the FINISHED_DOWNLOADING_RESOURCES of
    // the first run.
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
        // The expectation above does not stop the test, so this wait makes sure that GetResult is
        // called on a completed task even when that expectation has failed.
        ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
        auto asset = task.GetResult();
        ASSERT_TRUE(asset) << c.key;
        EXPECT_EQ(asset->Text(), c.text);
    }
    for (const auto& bundle : content)
        EXPECT_EQ(server.Count("/content/" + bundle.name), 1) << bundle.name;
}

// A failed check must not take away what the device holds: the run ends as Failed, yet every key
// still loads through the cached catalog and the cached bundles.
TEST_F(UpdateFlowTest, AStartWithoutTheServerLoadsWhatTheLastRunCached) {
    Publish(content);
    ASSERT_EQ(RunUpdate().back().code, UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES);
    // A damaged cached catalog would be ignored, never used; this one is intact.
    auto& rm = Engine::ResourceManager::Instance();
    Engine::ResourceManager::Instance().Reset();
    Lark::InstallLarkContent(rm);
    rm.Settings.RemoteCatalogUrl = "{BundleServerUrl}/catalog.json";
    rm.Settings.CatalogPublicKey = publicKey;
    // The server goes on running, but the content was published under /content, so the catalog
    // hash cannot be had from this path and the run stops at its first step.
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
    // One trailing space leaves the JSON just as readable and with the same meaning. Only the
    // signature, which covers the exact bytes, can tell the difference, so a refusal here comes
    // from verification and not from parsing.
    std::ofstream(cached, std::ios::app) << " ";
    LarkAddressableManager::ResetState();
    ASSERT_TRUE(rm.InitializeAsync().IsDone());
    EXPECT_TRUE(rm.Locators().empty());
}

// Four starts are played through: v1 cached, v2 with no room for its catalog, an offline start,
// and v2 with room. The cached set must be either all of v1 or all of v2, since a mix of the two
// would not verify.
TEST_F(UpdateFlowTest, AFullDiskWhileTheCatalogIsCachedKeepsTheLastVerifiedSet) {
    Publish(content);
    ASSERT_EQ(RunUpdate().back().code, UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES);
    auto folder = Engine::Device::PersistentDataPath() / "content-catalog";
    std::map<std::string, std::vector<uint8_t>> v1;
    for (const char* name : {"catalog.json", "catalog.sig", "catalog.hash"})
        v1[name] = ContentTest::ReadAll(folder / name);
    // Taken as a copy because publishing v2 changes catalogJson. The last check of this test needs
    // both texts.
    const std::string v1Json = catalogJson;

    auto v2 = content;
    v2[0].texts = {{"Assets/Bundles/UI/Title.txt", "Tessel 2"}};
    Publish(v2);
    Restart();
    {
        // The quota is put on the catalog folder and ends with this block. The new ui bundle is
        // still cached during this run, which is why the last start below has nothing left to
        // download.
        EngineTest::ScopedDiskQuota full(folder, 64);
        EngineTest::LogCapture log;
        Report last = RunUpdate().back();
        // Failing to cache the catalog costs only a warning: the run goes on with the catalog it
        // has in memory and downloads what that names.
        EXPECT_EQ(last.code, UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES);
        EXPECT_TRUE(log.Contains(Engine::LogChannel::Warning, "Cannot cache the content catalog"));
        EXPECT_TRUE(log.Contains(Engine::LogChannel::Warning, "No space left on device"));
    }
    // The old set is whole, with nothing half written beside it.
    for (const auto& [name, bytes] : v1)
        EXPECT_EQ(ContentTest::ReadAll(folder / name), bytes) << name;
    // Three are the catalog, its signature and its hash. A leftover such as catalog.sig.partial
    // would make it four.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 3);

    // An offline start loads the last verified catalog and its bundles.
    Restart("/gone");
    EXPECT_EQ(RunUpdate().back().code, UpdateStatusCode::ERROR_CHECKING_RESOURCE_LIST);
    // The text must be the v1 one, "Tessel" and not "Tessel 2", although the v2 bundle is on the
    // device too: the cached catalog decides which bundle a key leads to.
    auto title = LarkAddressableManager::Load<Engine::TextAsset>("Assets/Bundles/UI/Title.txt");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->Text(), "Tessel");

    // With the disk free again the next start caches v2.
    Restart();
    EXPECT_EQ(RunUpdate().back().code, UpdateStatusCode::DETECTED_SIZE_OF_RESOURCES_TO_DOWNLOAD);
    EXPECT_EQ(ContentTest::AsText(ContentTest::ReadAll(folder / "catalog.json")), catalogJson);
    // Guards the comparison above, which would prove nothing if both versions had produced the
    // same catalog.
    EXPECT_NE(catalogJson, v1Json);
}

// The folder is brought by hand into the state between two renames, and an offline start must then
// complete the set from what lies there.
TEST_F(UpdateFlowTest, AStartFinishesACatalogCacheWriteCutOffBetweenItsRenames) {
    Publish(content);
    ASSERT_EQ(RunUpdate().back().code, UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES);
    auto folder = Engine::Device::PersistentDataPath() / "content-catalog";
    auto v2 = content;
    v2[0].texts = {{"Assets/Bundles/UI/Title.txt", "Tessel 2"}};
    Publish(v2);
    // The new catalog renamed into place, its signature still under the temporary name.
    std::vector<uint8_t> json(catalogJson.begin(), catalogJson.end());
    // From here catalog.json is v2 while catalog.sig is still the v1 signature, so the pair under
    // the final names does not verify. Only the signature under the temporary name fits the new
    // catalog.
    std::ofstream(folder / "catalog.json", std::ios::binary | std::ios::trunc) << catalogJson;
    std::ofstream(folder / "catalog.sig.partial", std::ios::binary | std::ios::trunc)
        << Engine::ContentCatalog::Sign(json, privateKey);
    Restart("/gone");
    auto& rm = Engine::ResourceManager::Instance();
    // Initialization alone has to do the repair, and be done when the call returns: no update run
    // is started and no frame is run.
    ASSERT_TRUE(rm.InitializeAsync().IsDone());
    ASSERT_EQ(rm.Locators().size(), 1u);
    EXPECT_TRUE(rm.Locators().front()->SignatureVerified);
    EXPECT_FALSE(std::filesystem::exists(folder / "catalog.sig.partial"));
    // The v1 signature would fail against the v2 bytes, so this shows that the partial file's
    // contents took its place and were not merely deleted.
    EXPECT_TRUE(Engine::ContentCatalog::VerifySignature(
        json, ContentTest::AsText(ContentTest::ReadAll(folder / "catalog.sig")), publicKey));
}

TEST_F(UpdateFlowTest, EndsWithTheCodeOfTheStepThatFailed) {
    struct Case {
        const char* name;
        // Runs after the content is published and before the update starts, so it spoils one
        // answer of an otherwise good server. Publishing again at the top of the loop puts that
        // answer right for the next case.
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
             // The signature is well formed and made over the right bytes, but with a key that
             // does not belong to the client's public key. The refusal therefore comes from the
             // key and not from a malformed text.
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
             // If the provider's name were no longer in the catalog, find would return npos and
             // replace would throw, so the case cannot pass unnoticed with an unchanged catalog.
             json.replace(json.find(from), from.size(), "Lark.NoSuchProvider");
             // ServeCatalog is used in place of setting catalog.json alone: the changed catalog
             // has to pass the hash check and the signature to reach sizing, where the unknown
             // provider matters.
             t.ServeCatalog(json);
         },
         UpdateStatusCode::ERROR_GETTING_RESOURCE_FILE_SIZE},
        {"bundle server error",
         [](UpdateFlowTest& t) {
             // One failing bundle is enough to fail the whole run, even though the other two are
             // served as usual.
             t.server.Set("/content/ui.bundle", {500, "", "", -1});
         },
         UpdateStatusCode::ERROR_DOWNLOADING_RESOURCES},
        {"corrupted bundle",
         [](UpdateFlowTest& t) {
             auto bytes = t.published["ui.bundle"];
             // XOR with a nonzero value is sure to change the byte and leaves the length as it
             // was, so the damage shows only in the contents. The bytes are a copy, and the
             // published bundle stays intact.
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

// A catalog with no keys has a code of its own. It is not the same as content that is all cached,
// which ends at the sizing step with "0".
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
    // Checked after the first run has ended: the refused call's callback was not kept for later
    // either, or it would have heard that run's reports.
    EXPECT_EQ(second, 0);
    int firstBefore = first;
    auto again = LarkAddressableManager::UpdateAddressablesAllAssets(
        [&](Status, float, const std::string&, UpdateStatusCode) { ++third; });
    ASSERT_TRUE(RunUntil([&] { return again.IsCompleted(); }));
    EXPECT_GT(third, 0);
    // A callback stays registered after its run, so the first one hears every report of the second
    // run as well. If it counted 6 before and 10 after, the new callback must have counted 4.
    EXPECT_EQ(first - firstBefore, third);
}

TEST_F(UpdateFlowTest, AStepThatThrowsEndsTheRunAsFailed) {
    Publish(content);
    // Sizing transforms every bundle's internal id: this one throws.
    Engine::ResourceManager::Instance().InternalIdTransformFunc =
        [](const Engine::ResourceLocation&) -> std::string { throw std::runtime_error("transform failed"); };
    ET::LogCapture log;
    auto reports = RunUpdate();
    Report last = CheckSequence(reports);
    EXPECT_EQ(last.status, Status::Failed);
    EXPECT_EQ(last.code, UpdateStatusCode::ERROR_GETTING_RESOURCE_FILE_SIZE);
    EXPECT_EQ(last.message, "transform failed");
    EXPECT_EQ(LarkAddressableManager::_updateStatus, Status::Failed);
}

// What a callback does to the run it is called from.
TEST_F(UpdateFlowTest, ACallbackThatThrowsIsLoggedAndTheRunSendsOneFinalReportToEveryCallback) {
    Publish(content);
    struct Case {
        const char* name;
        std::function<bool(Status)> throwsOn;
    };
    for (const Case& c : {Case{"on every report", [](Status) { return true; }},
                          Case{"on the final report", [](Status s) { return s != Status::None; }}}) {
        SCOPED_TRACE(c.name);
        // The callbacks registered below hold references to this iteration's vectors, so a restart
        // must leave none of them registered for the next case.
        Restart();
        ET::LogCapture log;
        std::vector<Report> first, second;
        auto run = LarkAddressableManager::UpdateAddressablesAllAssets(
            [&](Status s, float p, const std::string& m, UpdateStatusCode code) {
                // The report is stored before the throw, so the list is complete even for a
                // callback that throws each time.
                first.push_back({s, p, m, code});
                if (c.throwsOn(s)) throw std::runtime_error("callback failed");
            });
        // Put straight into the list because a second call during a run would be refused. It comes
        // after the throwing callback, so it hears a report only if the throw does not end the
        // round of calls.
        LarkAddressableManager::_updateCb.push_back(
            [&](Status s, float p, const std::string& m, UpdateStatusCode code) {
                second.push_back({s, p, m, code});
            });
        ASSERT_TRUE(RunUntil([&] { return run.IsCompleted(); }));
        for (const auto* reports : {&first, &second}) {
            Report last = CheckSequence(*reports);
            EXPECT_EQ(last.status, Status::Succeeded);
            EXPECT_EQ(std::count_if(reports->begin(), reports->end(),
                                    [](const Report& r) { return r.status != Status::None; }),
                      1);
        }
        // A throw from the callback during the check must not be taken for a failure of the check.
        // The exact success code is left open, because the second case finds the bundles already
        // on the device.
        EXPECT_NE(first.back().code, UpdateStatusCode::ERROR_CHECKING_RESOURCE_LIST);
        EXPECT_EQ(second.back().code, first.back().code);
        auto errors = log.Messages(ET::LogKind::Error);
        EXPECT_FALSE(errors.empty());
        for (const auto& error : errors)
            EXPECT_EQ(error, "UpdateAddressablesAllAssets callback: callback failed");
        EXPECT_EQ(LarkAddressableManager::_updateStatus, Status::Succeeded);
    }
}

TEST_F(UpdateFlowTest, ARunStartedFromTheFinalReportRunsToItsOwnEnd) {
    Publish(content);
    std::vector<Report> reports;
    bool startedAgain = false;
    std::optional<ET::ETTask<>> nested;
    auto run = LarkAddressableManager::UpdateAddressablesAllAssets(
        [&](Status s, float p, const std::string& m, UpdateStatusCode code) {
            reports.push_back({s, p, m, code});
            // Running reports return before the flag is touched. The first final report finds it
            // false, sets it and starts the nested run; the second finds it true and returns, so
            // there is no third run.
            if (s == Status::None || std::exchange(startedAgain, true)) return;
            nested = LarkAddressableManager::UpdateAddressablesAllAssets(
                [](Status, float, const std::string&, UpdateStatusCode) {});
        });
    // nested is empty until the first final report, so it has to be tested before it is
    // dereferenced.
    ASSERT_TRUE(RunUntil([&] { return run.IsCompleted() && nested && nested->IsCompleted(); }));
    std::vector<Report> finals;
    for (const auto& r : reports)
        if (r.status != Status::None) finals.push_back(r);
    // The outer callback is still registered during the nested run and hears both endings. The
    // nested run finds everything cached, hence its sizing code below.
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_EQ(finals[0].code, UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES);
    EXPECT_EQ(finals[1].status, Status::Succeeded);
    EXPECT_EQ(finals[1].code, UpdateStatusCode::DETECTED_SIZE_OF_RESOURCES_TO_DOWNLOAD);
    // The outer run is still inside its final report when the nested one starts, so what it does
    // afterwards must not overwrite the state of the newer run.
    EXPECT_EQ(LarkAddressableManager::_updateStatus, Status::Succeeded);
}

// An abandoned run must fall silent, leave no keys behind and still complete its task, while the
// run started after it behaves as if it were the first.
TEST_F(UpdateFlowTest, AResetDuringARunStopsItAndTheNextRunIsAlone) {
    Publish(content);
    struct Case {
        const char* name;
        UpdateStatusCode resetAt;
    };
    for (const Case& c : {Case{"while checking", UpdateStatusCode::CHECKING_RESOURCE_LIST},
                          Case{"while downloading", UpdateStatusCode::DOWNLOADING_RESOURCES}}) {
        SCOPED_TRACE(c.name);
        // The last value holds a response back after that many bytes. In the download case each
        // bundle stops after 4, which keeps the run in that step until the reset; with -1 the
        // bodies are sent whole.
        for (const auto& bundle : content)
            server.Set("/content/" + bundle.name,
                       {200, ContentTest::AsText(published[bundle.name]), "",
                        long(c.resetAt == UpdateStatusCode::DOWNLOADING_RESOURCES ? 4 : -1)});
        // Without this the second case would find the bundles cached by the first, and its run
        // would never reach the downloading step.
        std::filesystem::remove_all(Engine::Device::PersistentDataPath());
        Restart();
        int oldReports = 0, oldAfterReset = 0;
        bool reset = false;
        auto old = LarkAddressableManager::UpdateAddressablesAllAssets(
            [&](Status, float, const std::string&, UpdateStatusCode code) {
                ++oldReports;
                // Counted before the flag is set on the next line, so the report that triggers the
                // reset is not itself taken for a late one.
                if (reset) ++oldAfterReset;
                if (code == c.resetAt) reset = true;
            });
        ASSERT_TRUE(RunUntil([&] { return reset; }));
        // What a host that boots again in the same process does.
        Restart();
        // Only after the restart are the old requests let go, so that their answers arrive when
        // their run is already abandoned. That is the moment at which a late report would show.
        server.ReleaseStalls();
        for (const auto& bundle : content)
            server.Set("/content/" + bundle.name, {200, ContentTest::AsText(published[bundle.name]), "", -1});
        std::vector<Report> reports;
        auto next = LarkAddressableManager::UpdateAddressablesAllAssets(
            [&](Status s, float p, const std::string& m, UpdateStatusCode code) {
                reports.push_back({s, p, m, code});
            });
        ASSERT_TRUE(RunUntil([&] { return next.IsCompleted() && old.IsCompleted(); }));
        EXPECT_EQ(oldAfterReset, 0);
        Report last = CheckSequence(reports);
        EXPECT_EQ(last.status, Status::Succeeded);
        // A copy, because adjacent_find sees only equal neighbours and so needs the keys sorted.
        // Duplicates would appear if the old run and the new one both added their keys.
        auto keys = LarkAddressableManager::NeedUpdateKeys;
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
        EXPECT_EQ(LarkAddressableManager::_updateStatus, Status::Succeeded);
        EXPECT_GT(oldReports, 0);
    }
}

// Here only the resource manager is reset and the flow is not, so the run is still alive and has
// to report a failure, unlike an abandoned run, which stays silent.
TEST_F(UpdateFlowTest, ACatalogSystemResetDuringACheckFailsTheCheckAndKeepsTheResetState) {
    Publish(content);
    std::vector<uint8_t> json(catalogJson.begin(), catalogJson.end());
    // The hash is the right one but stops after 1 byte. The check is thus certain to be under way
    // at the reset, and would have succeeded without it.
    server.Set("/content/catalog.hash",
               {200, Engine::WebRequest::ContentHash(json.data(), json.size()), "", 1});
    std::vector<Report> reports;
    auto run = LarkAddressableManager::UpdateAddressablesAllAssets(
        [&](Status s, float p, const std::string& m, UpdateStatusCode code) {
            reports.push_back({s, p, m, code});
        });
    ASSERT_TRUE(RunUntil([&] { return !reports.empty(); }));
    auto& rm = Engine::ResourceManager::Instance();
    rm.Reset();
    Lark::InstallLarkContent(rm);
    ServeCatalog(catalogJson);
    server.ReleaseStalls();
    ASSERT_TRUE(RunUntil([&] { return run.IsCompleted(); }));
    Report last = CheckSequence(reports);
    EXPECT_EQ(last.status, Status::Failed);
    EXPECT_EQ(last.code, UpdateStatusCode::ERROR_CHECKING_RESOURCE_LIST);
    EXPECT_NE(last.message.find("reset"), std::string::npos) << last.message;
    // The late answer to the old check must not bring a catalog back into the manager that was
    // reset.
    EXPECT_TRUE(rm.Locators().empty());
}

// A careless caller, at random: runs started (also from inside reports), resets of either state,
// callbacks that throw or reset from inside a report, server faults switched on and off, frames in
// between. After every step: the flow's status says a run is under way exactly while the latest
// accepted run has not ended, NeedUpdateKeys holds no key twice, and no callback has heard more
// final reports than runs it lived through. At the end, with the faults gone, a run succeeds.
TEST_F(UpdateFlowTest, ARandomSequenceOfRunsResetsAndFaultsKeepsTheFlowConsistent) {
    // The seeds are fixed and the choices come straight from mt19937, whose output the standard
    // defines, so a seed gives the same order of steps each time. The trace and the step number
    // name the place of a failure.
    for (uint32_t seed : {1u, 7u, 42u, 2027u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::filesystem::remove_all(Engine::Device::PersistentDataPath());
        Publish(content);
        Restart();
        struct Listener {
            int finals = 0;
            int runsSeen = 0;
        };
        // Shared with the callbacks, which may outlive an entry: this list is cleared on a reset,
        // even while an old callback can still be held elsewhere.
        std::vector<std::shared_ptr<Listener>> listeners;
        std::vector<ET::ETTask<>> tasks;
        std::optional<ET::ETTask<>> latest;
        enum class Trick { None, Throw, Reset, StartAgain } trick = Trick::None;
        // A std::function, so that the callback made inside can call start again by reference. It
        // and trick must outlive each registered callback.
        std::function<void()> start = [&] {
            if (LarkAddressableManager::_updateStatus == Status::None) {
                // Refused: registers nothing.
                tasks.push_back(LarkAddressableManager::UpdateAddressablesAllAssets(nullptr));
                return;
            }
            auto listener = std::make_shared<Listener>();
            listeners.push_back(listener);
            // Callbacks accumulate, so a new run is heard by the earlier listeners too. After
            // three accepted starts without a reset the counts are 3, 2 and 1.
            for (auto& l : listeners)
                ++l->runsSeen;
            latest = LarkAddressableManager::UpdateAddressablesAllAssets(
                [listener, &trick, &start](Status s, float, const std::string&, UpdateStatusCode) {
                    if (s != Status::None) ++listener->finals;
                    // The trick is taken by the next report, whichever callback hears it, and is
                    // then gone. StartAgain landing on a running report is used up without effect.
                    Trick now = std::exchange(trick, Trick::None);
                    if (now == Trick::Throw) throw std::runtime_error("careless callback");
                    if (now == Trick::Reset) LarkAddressableManager::ResetState();
                    if (now == Trick::StartAgain && s != Status::None) start();
                });
            tasks.push_back(*latest);
        };
        auto check = [&](int step) {
            if (latest) {
                // The equality works both ways: a run under way with another status fails, and so
                // does a finished run that still shows None.
                EXPECT_EQ(LarkAddressableManager::_updateStatus == Status::None, !latest->IsCompleted())
                    << "step " << step;
            }
            auto keys = LarkAddressableManager::NeedUpdateKeys;
            std::sort(keys.begin(), keys.end());
            EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "step " << step;
            for (const auto& l : listeners)
                EXPECT_LE(l->finals, l->runsSeen) << "step " << step;
        };
        for (int step = 0; step < 60; ++step) {
            // Of eight equally likely values two start a run, one each resets, spoils the hash,
            // restores the catalog and arms a trick, and the remaining two let frames pass.
            switch (random() % 8) {
                case 0:
                case 1:
                    start();
                    break;
                case 2:
                    LarkAddressableManager::ResetState();
                    // The abandoned run's callbacks are gone; it counts for no one.
                    listeners.clear();
                    latest.reset();
                    break;
                case 3:
                    // The fault stays until a later step serves the catalog again, so it can hit
                    // several runs.
                    server.Set("/content/catalog.hash", {random() % 2 ? 404 : 200, "", "", -1});
                    break;
                case 4:
                    ServeCatalog(catalogJson);
                    break;
                case 5:
                    // Yields 1 to 3, which are Throw, Reset and StartAgain, and so never None.
                    trick = Trick(1 + random() % 3);
                    break;
                default:
                    for (int frames = 1 + int(random() % 4); frames > 0; --frames) {
                        clock->Advance(100);
                        app->RunFrame();
                        // The predicate is never true, so the wait lasts its full length and gives
                        // the real requests time to move on, which advancing the test clock does
                        // not do.
                        Engine::WebRequestEngine::Instance().WaitUntil([] { return false; }, 1);
                    }
                    break;
            }
            // A reset from inside a report abandons that run.
            if (latest && LarkAddressableManager::_updateCb.empty()) {
                listeners.clear();
                latest.reset();
            }
            check(step);
        }
        // A trick still armed would go off in the runs being finished below, where no step follows
        // to account for a reset.
        trick = Trick::None;
        ServeCatalog(catalogJson);
        // Also waits for the abandoned and the refused calls, so a task left hanging by a reset
        // fails the test here.
        ASSERT_TRUE(RunUntil([&] {
            return std::all_of(tasks.begin(), tasks.end(), [](const auto& t) { return t.IsCompleted(); });
        }));
        check(-1);
        // The callbacks refer to this iteration's locals and would also hear the closing run, so
        // they are dropped before it starts.
        LarkAddressableManager::_updateCb.clear();
        Report last = CheckSequence(RunUpdate());
        EXPECT_EQ(last.status, Status::Succeeded) << last.message;
    }
}

}  // namespace
