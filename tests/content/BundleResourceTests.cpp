// The encrypted bundle resource through the catalog system: load types, retries, stalls, the "eb"
// cache when it cannot be written, a wrong cipher key; and the asset manager's overlapping loads.

#include <algorithm>
#include <random>

#include "content/ContentFixture.h"
#include "content/LarkAAEncrypt_AssetBundleProvider.h"
#include "content/LarkAA_AssetBundleResource.h"
#include "content/LarkAddressablesConfig.h"

namespace {

using ContentTest::BundleRecipe;
using Lark::LarkAA_AssetBundleResource;
using Lark::LarkAddressableManager;
using LoadType = Lark::LarkAA_AssetBundleResource::LoadType;

// The tests that load adjust a recipe, publish it, script the server's answer where they need a
// failure, and only then call Initialize. What a test loads it also gives back; several end by
// checking that ProvidedCount is 0.
class BundleResourceTest : public ContentTest::ContentFixture {
protected:
    // The ASSERT macros need a function returning void, and a failure in one leaves only
    // Initialize: the calling test is marked failed but runs on.
    void Initialize() {
        auto& rm = Engine::ResourceManager::Instance();
        auto update = rm.UpdateCatalogs({Engine::ContentCatalog::MainCatalogId});
        ASSERT_TRUE(RunUntil([&] { return update.IsDone(); }));
        ASSERT_EQ(update.Status(), Engine::AsyncOperationStatus::Succeeded) << update.Error();
    }
    // Returns a value, so it can use EXPECT only. Null means that the load ended without an asset
    // or never completed; in the second case GetResult is not called and the test is already
    // marked as failed.
    std::shared_ptr<Engine::TextAsset> LoadNow(const std::string& key) {
        auto task = LarkAddressableManager::LoadAsync<Engine::TextAsset>(key);
        EXPECT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
        return task.IsCompleted() ? task.GetResult() : nullptr;
    }
    // Not const, because tests change its retry count, time-out, hash or scenes before they
    // publish it. The asset's text is what the load tests compare with.
    BundleRecipe ui{"ui.bundle",
                    Lark::EncrypyType::AESStreamProcessorWithSeek,
                    {{"Assets/Bundles/UI/Title.txt", "Tessel"}}};
};

TEST_F(BundleResourceTest, LoadTypeFollowsWhereTheBytesAre) {
    Publish({ui});
    Initialize();
    auto& rm = Engine::ResourceManager::Instance();
    auto location = rm.Locate("ui.bundle").front();
    ET::Ref<Lark::DataConverterBase> cipher = new Lark::AESStreamProcessorWithSeek();
    LoadType type;
    std::string path;
    // Nothing has been loaded yet, so no cached copy exists and the location leads to the server.
    LarkAA_AssetBundleResource::GetLoadInfo(location, &rm, cipher.get(), type, path);
    EXPECT_EQ(type, LoadType::Web);
    EXPECT_EQ(path, server.Url("/content/ui.bundle"));
    LarkAA_AssetBundleResource::GetLoadInfo(nullptr, &rm, cipher.get(), type, path);
    EXPECT_EQ(type, LoadType::None);

    // Opened once: the enciphered copy is in "eb" and counts as downloaded.
    ASSERT_TRUE(LoadNow("Assets/Bundles/UI/Title.txt"));
    // The same location and cipher as in the first call; only the cached copy is new, and it alone
    // turns Web into LocalDecryptCache.
    LarkAA_AssetBundleResource::GetLoadInfo(location, &rm, cipher.get(), type, path);
    EXPECT_EQ(type, LoadType::LocalDecryptCache);
    // The size is what is still to be downloaded, so a cached bundle counts 0.
    EXPECT_EQ(location->Data->ComputeSize(*location, &rm), 0);

    // A local enciphered file, and a local plain file without cipher.
    auto local = std::make_shared<Engine::ResourceLocation>(*location);
    // The location is copied before its InternalId is changed, because the original is shared with
    // the catalog and must keep its URL.
    local->InternalId = (data.Path() / "published-ui.bundle").string();
    LarkAA_AssetBundleResource::GetLoadInfo(local, &rm, cipher.get(), type, path);
    EXPECT_EQ(type, LoadType::LocalDecrypt);
    // The path is the same as in the call before. The cipher alone decides between LocalDecrypt
    // and Local.
    LarkAA_AssetBundleResource::GetLoadInfo(local, &rm, nullptr, type, path);
    EXPECT_EQ(type, LoadType::Local);
    EXPECT_EQ(location->Data->ComputeSize(*local, &rm), 0);
}

TEST_F(BundleResourceTest, RetryableFailuresAreRetriedThenReportedWithTheUrl) {
    ui.retryCount = 2;
    Publish({ui});
    // Set after Publish, so that this answer and not the bundle is what the server gives for the
    // URL.
    server.Set("/content/ui.bundle", {503, "", "", -1});
    Initialize();
    EngineTest::LogCapture log;
    EXPECT_FALSE(LoadNow("Assets/Bundles/UI/Title.txt"));
    // One first attempt plus the two retries of retryCount make three requests.
    EXPECT_EQ(server.Count("/content/ui.bundle"), 3);
    // The first number counts the retries already made, so with two allowed the messages run 0/2
    // and 1/2, and the last failure logs no further retry.
    EXPECT_TRUE(log.Contains(Engine::LogChannel::Info, "Web request failed, retrying (0/2)...\n"));
    EXPECT_TRUE(log.Contains(Engine::LogChannel::Info, "Web request failed, retrying (1/2)...\n"));
    EXPECT_FALSE(log.Contains(Engine::LogChannel::Info, "retrying (2/2)"));
    // The null result is cached until released; then the next load tries again.
    EXPECT_FALSE(LoadNow("Assets/Bundles/UI/Title.txt"));
    // Still three: the second load was answered by the stored null and sent no request.
    EXPECT_EQ(server.Count("/content/ui.bundle"), 3);
    LarkAddressableManager::ReleaseRes(std::string("Assets/Bundles/UI/Title.txt"));
    // The server is healed only after the release. From here a new request succeeds, so the title
    // proves that the release cleared the stored failure.
    server.Set("/content/ui.bundle", {200, ContentTest::AsText(published["ui.bundle"]), "", -1});
    auto title = LoadNow("Assets/Bundles/UI/Title.txt");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->Text(), "Tessel");
}

TEST_F(BundleResourceTest, AStalledDownloadIsAbortedAfterTheTimeOutAndMoreThanFiveFrames) {
    // Whichever comes last: the time-out without new bytes, or the sixth frame without them.
    struct Case {
        int timeoutSeconds;
        int64_t frameMs;
        int64_t atLeastMs;
    };
    // With frames of 100 ms the sixth frame comes at 600 ms, so the time-out of 30 s decides. With
    // frames of 1000 ms the time-out of 1 s passes first, and the sixth frame at 6000 ms decides.
    for (const Case& c : {Case{30, 100, 30'000}, Case{1, 1000, 6'000}}) {
        SCOPED_TRACE(c.timeoutSeconds);
        // The time-out belongs to the published recipe, so each case has to publish and initialise
        // again.
        ui.timeout = c.timeoutSeconds;
        Publish({ui});
        // This must follow Publish, since the body is built from the bytes found in the published
        // map.
        server.Set("/content/ui.bundle", {200, ContentTest::AsText(published["ui.bundle"]), "", 16});
        Initialize();
        EngineTest::LogCapture log;
        auto handle =
            Engine::ResourceManager::Instance().LoadAssetAsync("Assets/Bundles/UI/Title.txt", "TextAsset");
        int64_t start = clock->NowMs();
        // The bound turns a load that never ends into a failed assertion instead of a hang. At 100
        // ms a frame it allows 100 s of simulated time, well past the 30 s needed.
        for (int i = 0; i < 1000 && !handle.IsDone(); ++i) {
            // The clock moves by hand, so the time-out is reached without waiting that long in
            // real time.
            clock->Advance(c.frameMs);
            app->RunFrame();
            Engine::WebRequestEngine::Instance().WaitUntil([&] { return handle.IsDone(); }, 1);
        }
        ASSERT_TRUE(handle.IsDone());
        // Only a lower bound is checked: the abort must not come early, and the loop's limit is
        // what catches one that comes far too late.
        EXPECT_GE(clock->NowMs() - start, c.atLeastMs);
        EXPECT_EQ(handle.Status(), Engine::AsyncOperationStatus::Failed);
        // The Part's text, then why: the error result of the aborted request.
        EXPECT_TRUE(handle.Error().starts_with(
            "Unable to load asset bundle from : " + server.Url("/content/ui.bundle") + " (Request timeout"))
            << handle.Error();
        handle.Release();
        // The server's held answer is let go before the next case publishes the same bundle again.
        server.ReleaseStalls();
    }
}

TEST_F(BundleResourceTest, WithoutATimeOutAStallIsNeverAbandoned) {
    // The recipe's time-out is left as it is by default, which is what this test relies on.
    Publish({ui});
    server.Set("/content/ui.bundle", {200, ContentTest::AsText(published["ui.bundle"]), "", 16});
    Initialize();
    auto handle =
        Engine::ResourceManager::Instance().LoadAssetAsync("Assets/Bundles/UI/Title.txt", "TextAsset");
    // 200 frames of one second each are far beyond the six seconds after which a bundle with a
    // time-out of 1 s is given up in the test before.
    for (int i = 0; i < 200; ++i) {
        clock->Advance(1000);
        app->RunFrame();
        Engine::WebRequestEngine::Instance().Poll(1);
    }
    EXPECT_FALSE(handle.IsDone());
    server.ReleaseStalls();
    // Once the server lets go, the load does end, and it ends as a failure: the wait was open, not
    // stuck.
    ASSERT_TRUE(RunUntil([&] { return handle.IsDone(); }));
    EXPECT_EQ(handle.Status(), Engine::AsyncOperationStatus::Failed);
    handle.Release();
}

TEST_F(BundleResourceTest, AnUnwritableCacheWarnsTwiceAndTheBundleStillOpens) {
    Publish({ui});
    Initialize();
    // A regular file where the cache folder should be: no one, root included, can create files in it.
    std::filesystem::create_directories(LarkAA_AssetBundleResource::GetEncryptedCachePath().parent_path());
    // The file takes the very name of the cache folder, which is why only the folder's parent was
    // created above.
    std::ofstream(LarkAA_AssetBundleResource::GetEncryptedCachePath()) << "not a folder";
    EngineTest::LogCapture log;
    auto title = LoadNow("Assets/Bundles/UI/Title.txt");
    // The cache is a by-product of the load: failing to write it costs two warnings but not the
    // asset.
    ASSERT_TRUE(title);
    EXPECT_EQ(title->Text(), "Tessel");
    EXPECT_TRUE(log.Contains(Engine::LogChannel::Warning, "Failed To Save Data to: "));
    EXPECT_TRUE(log.Contains(Engine::LogChannel::Warning, "Error: "));
}

TEST_F(BundleResourceTest, ACacheFileCutShortByAFullDiskIsNotKeptAndTheNextLoadFetchesAgain) {
    Publish({ui});
    Initialize();
    auto& rm = Engine::ResourceManager::Instance();
    auto location = rm.Locate("ui.bundle").front();
    // Data is held by its base type, while the cache path needs the Lark options, hence the cast.
    // The path is worked out before the load, so the test knows which file to look for afterwards.
    auto cached = LarkAA_AssetBundleResource::GetEncryptedAssetLocalPath(
        "", dynamic_cast<const Lark::LarkAA_AssetBundleRequestOptions*>(location->Data.get()));
    {
        // The quota holds only inside this block. The load at the end of the test must be able to
        // write to the folder again.
        EngineTest::ScopedDiskQuota full(LarkAA_AssetBundleResource::GetEncryptedCachePath(), 10);
        EngineTest::LogCapture log;
        auto title = LoadNow("Assets/Bundles/UI/Title.txt");
        ASSERT_TRUE(title);
        EXPECT_EQ(title->Text(), "Tessel");
        EXPECT_TRUE(log.Contains(Engine::LogChannel::Warning, "Failed To Save Data to: "));
        EXPECT_TRUE(log.Contains(Engine::LogChannel::Warning, "No space left on device"));
    }
    // Nothing cut short is left, under the bundle's name or another: it still counts as to download.
    EXPECT_FALSE(std::filesystem::exists(cached));
    // Counts whatever is in the folder, so a partial file under a temporary name would be noticed
    // as well.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cached.parent_path()), {}), 0);
    // The whole bundle is due again, not the part that did not fit.
    EXPECT_EQ(location->Data->ComputeSize(*location, &rm), location->Data->BundleSize);
    ET::Ref<Lark::DataConverterBase> cipher = new Lark::AESStreamProcessorWithSeek();
    LoadType type;
    std::string path;
    LarkAA_AssetBundleResource::GetLoadInfo(location, &rm, cipher.get(), type, path);
    EXPECT_EQ(type, LoadType::Web);

    // The disk is free again: the next load fetches the bundle and caches it whole.
    LarkAddressableManager::ReleaseRes(std::string("Assets/Bundles/UI/Title.txt"));
    app->RunFrame();
    // The release above is needed: while the manager holds an entry, a load is answered from it
    // and no request goes out.
    ASSERT_TRUE(LoadNow("Assets/Bundles/UI/Title.txt"));
    // One request for the load whose copy could not be kept, one for this load.
    EXPECT_EQ(server.Count("/content/ui.bundle"), 2);
    // The copy equals the published bytes, so the cache keeps the bundle enciphered, as it was
    // served.
    EXPECT_EQ(ContentTest::ReadAll(cached), published["ui.bundle"]);
}

TEST_F(BundleResourceTest, ACachedBundleThatNoLongerMatchesItsHashIsDeletedAndFetchedAgain) {
    Publish({ui});
    Initialize();
    auto& rm = Engine::ResourceManager::Instance();
    auto location = rm.Locate("ui.bundle").front();
    const auto* options = dynamic_cast<const Lark::LarkAA_AssetBundleRequestOptions*>(location->Data.get());
    auto cached = LarkAA_AssetBundleResource::GetEncryptedAssetLocalPath("", options);
    ASSERT_TRUE(LoadNow("Assets/Bundles/UI/Title.txt"));
    LarkAddressableManager::ReleaseRes(std::string("Assets/Bundles/UI/Title.txt"));
    app->RunFrame();
    // Establishes that the copy is complete and accepted before it is damaged, so that the change
    // below is the only cause of what follows.
    ASSERT_EQ(location->Data->ComputeSize(*location, &rm), 0);

    // A later start: two bytes of the cached copy flipped on the device.
    LarkAddressableManager::ResetState();
    auto bytes = ContentTest::ReadAll(cached);
    // Single bits are flipped near both ends while the length stays the same. A check of the
    // file's size would pass; only the hash can tell.
    bytes[3] ^= 0x01;
    bytes[bytes.size() - 2] ^= 0x80;
    std::ofstream(cached, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    {
        EngineTest::LogCapture log;
        // Asking for the size is already enough to find the damage: the query logs the path,
        // removes the file and counts the whole bundle as due, all before any load.
        EXPECT_EQ(location->Data->ComputeSize(*location, &rm), location->Data->BundleSize);
        EXPECT_TRUE(log.Contains(Engine::LogChannel::Warning, cached.string()));
        EXPECT_FALSE(std::filesystem::exists(cached));
    }
    auto title = LoadNow("Assets/Bundles/UI/Title.txt");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->Text(), "Tessel");
    // The first download and the one that replaces the deleted copy.
    EXPECT_EQ(server.Count("/content/ui.bundle"), 2);
    EXPECT_EQ(ContentTest::ReadAll(cached), published["ui.bundle"]);

    // A damaged local enciphered file is never deleted: its load fails, as it did.
    auto local = std::make_shared<Engine::ResourceLocation>(*location);
    // A copy of the location that leads straight to a file outside the cache folder.
    local->InternalId = (data.Path() / "published-ui.bundle").string();
    auto localBytes = ContentTest::ReadAll(local->InternalId);
    localBytes[3] ^= 0x01;
    std::ofstream(local->InternalId, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(localBytes.data()), std::streamsize(localBytes.size()));
    ET::Ref<Lark::DataConverterBase> cipher = new Lark::AESStreamProcessorWithSeek();
    LoadType type;
    std::string path;
    LarkAA_AssetBundleResource::GetLoadInfo(local, &rm, cipher.get(), type, path);
    // The flipped bit changes neither the load type nor the file. Deletion is for cached copies,
    // which can be fetched again.
    EXPECT_EQ(type, LoadType::LocalDecrypt);
    EXPECT_TRUE(std::filesystem::exists(local->InternalId));
}

TEST_F(BundleResourceTest, ACachedBundleThatMatchesButCannotBeOpenedIsKept) {
    Publish({ui});
    Initialize();
    auto location = Engine::ResourceManager::Instance().Locate("ui.bundle").front();
    auto cached = LarkAA_AssetBundleResource::GetEncryptedAssetLocalPath(
        "", dynamic_cast<const Lark::LarkAA_AssetBundleRequestOptions*>(location->Data.get()));
    ASSERT_TRUE(LoadNow("Assets/Bundles/UI/Title.txt"));
    LarkAddressableManager::ReleaseRes(std::string("Assets/Bundles/UI/Title.txt"));
    app->RunFrame();
    // Only this one setting differs; the others keep their default values.
    Lark::BundleCipherSettings wrong;
    wrong.SeekPassword = "not-the-password";
    Lark::BundleCipherSettings::SetCurrent(wrong);
    // The restart comes after the settings are changed and drops what the running system holds in
    // memory, so the next load has to open the cached file with the new settings.
    Restart();
    // Initialize is not used here: after the restart the manager is expected to be ready at once,
    // without frames or a catalog update by the test.
    ASSERT_TRUE(Engine::ResourceManager::Instance().InitializeAsync().IsDone());
    EXPECT_FALSE(LoadNow("Assets/Bundles/UI/Title.txt"));
    // The file still matches its hash, so the failure to open it does not count as damage. It is
    // kept, and the request count stays at 1 because nothing is fetched again.
    EXPECT_TRUE(std::filesystem::exists(cached));
    EXPECT_EQ(server.Count("/content/ui.bundle"), 1);
}

TEST_F(BundleResourceTest, AWrongCipherKeyFailsTheLoad) {
    Publish({ui});
    Initialize();
    Lark::BundleCipherSettings wrong;
    wrong.SeekPassword = "not-the-password";
    Lark::BundleCipherSettings::SetCurrent(wrong);
    // Nothing is cached in this test, so the wrong key meets freshly downloaded bytes. The raw
    // handle is used because it shows the Failed status, where LoadNow would give only null.
    auto handle =
        Engine::ResourceManager::Instance().LoadAssetAsync("Assets/Bundles/UI/Title.txt", "TextAsset");
    ASSERT_TRUE(RunUntil([&] { return handle.IsDone(); }));
    EXPECT_EQ(handle.Status(), Engine::AsyncOperationStatus::Failed);
    handle.Release();
}

TEST_F(BundleResourceTest, OverlappingLoadsShareOneLoadAndAReleaseDuringALoadWaitsForIt) {
    Publish({ui});
    Initialize();
    // All of these calls are made before a frame runs, so the later ones meet a load that is still
    // under way.
    auto first = LarkAddressableManager::LoadAsync<Engine::TextAsset>("Assets/Bundles/UI/Title.txt");
    auto second = LarkAddressableManager::LoadAsync<Engine::TextAsset>("Assets/Bundles/UI/Title.txt");
    auto list = LarkAddressableManager::loadAssetsAsync<Engine::TextAsset>(
        {"Assets/Bundles/UI/Title.txt", "missing", "Assets/Bundles/UI/Title.txt"});
    ASSERT_TRUE(RunUntil([&] { return first.IsCompleted() && second.IsCompleted() && list.IsCompleted(); }));
    auto a = first.GetResult();
    auto b = second.GetResult();
    auto all = list.GetResult();
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    // The list keeps the order, the duplicates and the gaps of its request: the missing key leaves
    // a null in second place instead of shortening the result.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], a);
    EXPECT_EQ(all[1], nullptr);
    EXPECT_EQ(all[2], a);
    EXPECT_EQ(server.Count("/content/ui.bundle"), 1);
    // A cached object of another type is yielded as null; the entry stays.
    EXPECT_EQ(LarkAddressableManager::Load<Engine::TextAsset>("Assets/Bundles/UI/Title.txt"), a);
    EXPECT_TRUE(LarkAddressableManager::HasAssets("Assets/Bundles/UI/Title.txt"));
    EXPECT_FALSE(LarkAddressableManager::HasAssets("missing"));

    // Several loads returned this object, yet one release removes the entry and the second finds
    // nothing. Entries are not counted per caller.
    EXPECT_TRUE(LarkAddressableManager::ReleaseRes(std::shared_ptr<Engine::Asset>(a)));
    EXPECT_FALSE(LarkAddressableManager::ReleaseRes(std::shared_ptr<Engine::Asset>(a)));

    // An asynchronous load that a synchronous one overtakes still completes and replaces the entry;
    // both callers get an object and the replaced one is given back.
    auto overtaken = LarkAddressableManager::LoadAsync<Engine::TextAsset>("Assets/Bundles/UI/Title.txt");
    // Called before any frame has run for the asynchronous load, so the entry is still absent and
    // the synchronous load fetches an object of its own.
    auto sync = LarkAddressableManager::Load<Engine::TextAsset>("Assets/Bundles/UI/Title.txt");
    ASSERT_TRUE(sync);
    ASSERT_TRUE(RunUntil([&] { return overtaken.IsCompleted(); }));
    auto late = overtaken.GetResult();
    ASSERT_TRUE(late);
    // The load that finishes last owns the entry. The object from the synchronous call is no
    // longer in the map, but the shared pointer held here keeps its text readable.
    EXPECT_EQ(LarkAddressableManager::ResMap["Assets/Bundles/UI/Title.txt"], late);
    EXPECT_EQ(sync->Text(), "Tessel");
    LarkAddressableManager::ReleaseRes(std::string("Assets/Bundles/UI/Title.txt"));
    // A single release by name brings the count to 0, which shows that the replaced object was
    // given back when the entry changed hands.
    EXPECT_EQ(Engine::ResourceManager::Instance().ProvidedCount(), 0u);

    // Released while loading: takes effect once the load has stored its object.
    auto third = LarkAddressableManager::LoadAsync<Engine::TextAsset>("Assets/Bundles/UI/Title.txt");
    // There is no entry to remove yet, so the release has to be remembered until the load stores
    // one.
    LarkAddressableManager::ReleaseRes(std::string("Assets/Bundles/UI/Title.txt"));
    EXPECT_FALSE(LarkAddressableManager::ResMap.contains("Assets/Bundles/UI/Title.txt"));
    ASSERT_TRUE(RunUntil([&] { return third.IsCompleted(); }));
    // The waiting caller still gets its object; the early release ends only the manager's hold on
    // it.
    ASSERT_TRUE(third.GetResult());
    // Gives the postponed release a frame to take effect before the map and the count are checked.
    app->RunFrame();
    EXPECT_FALSE(LarkAddressableManager::ResMap.contains("Assets/Bundles/UI/Title.txt"));
    EXPECT_EQ(Engine::ResourceManager::Instance().ProvidedCount(), 0u);
}

TEST_F(BundleResourceTest, ASynchronousLoadDrivesTheDownloadItselfWithoutFrames) {
    Publish({ui,
             {"code.bundle",
              Lark::EncrypyType::AESStreamProcessor,
              {{"Assets/Bundles/Code/Model.bytes", "model"}}}});
    Initialize();
    // One request at a time, and the slot is taken: the blocking load must force its own request.
    Engine::ResourceManager::Instance().Queue().SetMaxConcurrentRequests(1);
    // This load goes first and occupies the only slot. It is not waited for until the title has
    // been read.
    auto other =
        Engine::ResourceManager::Instance().LoadAssetAsync("Assets/Bundles/Code/Model.bytes", "TextAsset");
    // No frame runs between the two loads, so the blocking call has to move the network and the
    // load forward by itself.
    auto title = LarkAddressableManager::Load<Engine::TextAsset>("Assets/Bundles/UI/Title.txt");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->Text(), "Tessel");
    ASSERT_TRUE(other.WaitForCompletion());
    EXPECT_EQ(std::dynamic_pointer_cast<Engine::TextAsset>(other.Result())->Text(), "model");
    other.Release();
    // The manager is a single shared instance, so the limit of one must not outlive this test.
    Engine::ResourceManager::Instance().Queue().SetMaxConcurrentRequests(3);
}

TEST_F(BundleResourceTest, AnEmptyHashHasNoCacheFileAndStillOpens) {
    ui.emptyHash = true;
    Publish({ui});
    Initialize();
    EngineTest::LogCapture log;
    auto title = LoadNow("Assets/Bundles/UI/Title.txt");
    ASSERT_TRUE(title);
    // Without a hash there is no file name to save under, so the attempt to cache ends in the
    // usual warning while the load succeeds.
    EXPECT_TRUE(log.Contains(Engine::LogChannel::Warning, "Failed To Save Data to: "));
    auto& rm = Engine::ResourceManager::Instance();
    auto location = rm.Locate("ui.bundle").front();
    // Even after a successful load the full size is still due, because no copy was kept.
    EXPECT_EQ(location->Data->ComputeSize(*location, &rm), int64_t(published["ui.bundle"].size()));
}

TEST_F(BundleResourceTest, GroupLoadsFollowTheLabel) {
    BundleRecipe group{"cfg.bundle",
                       Lark::EncrypyType::None,
                       {{"Assets/Bundles/Config/A.bytes", "a"}, {"Assets/Bundles/Config/B.bytes", "b"}},
                       {"config"}};
    Publish({group});
    Initialize();
    // The label is the last field of the recipe above. No asset is named here; both are found
    // through it.
    auto task = LarkAddressableManager::LoadAssetsAsyncByGroup<Engine::TextAsset>("config");
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    auto assets = task.GetResult();
    // The results come in the order in which the recipe lists the assets.
    ASSERT_EQ(assets.size(), 2u);
    EXPECT_EQ(assets[0]->Text(), "a");
    EXPECT_EQ(assets[1]->Text(), "b");
    EXPECT_EQ(LarkAddressableManager::ResMap.size(), 2u);
    LarkAddressableManager::ReleaseResGroup("config");
    // The release by label may need frames to finish, so the test waits for the map to empty
    // instead of checking at once.
    ASSERT_TRUE(RunUntil([&] { return LarkAddressableManager::ResMap.empty(); }));
    EXPECT_EQ(Engine::ResourceManager::Instance().ProvidedCount(), 0u);
    auto empty = LarkAddressableManager::loadAssetsAsync<Engine::TextAsset>({});
    // With nothing to load, the task is complete on return and needs no frame.
    ASSERT_TRUE(empty.IsCompleted());
    EXPECT_TRUE(empty.GetResult().empty());
}

TEST_F(BundleResourceTest, OnlyAHexadecimalHashNamesACacheFile) {
    Lark::LarkAA_AssetBundleRequestOptions options;
    auto eb = LarkAA_AssetBundleResource::GetEncryptedCachePath();
    // In turn: no hash, a path that climbs out of the folder, 32 characters ending in a g, an
    // absolute path, and too few digits. Joining an absolute path with std::filesystem would
    // replace the folder altogether, so such text must be refused before the join. Each case gives
    // the cache folder itself, which cannot be written as a file.
    for (const char* hash : {"", "../../etc/passwd", "0123456789abcdef0123456789abcdeg", "/abs", "0123"}) {
        options.Hash = hash;
        EXPECT_EQ(LarkAA_AssetBundleResource::GetEncryptedAssetLocalPath("x", &options), eb) << hash;
    }
    // 32 hexadecimal digits of either case are accepted, and the file name is put in lower case,
    // so two spellings of one hash share a file.
    options.Hash = "0123456789ABCDEF0123456789abcdef";
    EXPECT_EQ(LarkAA_AssetBundleResource::GetEncryptedAssetLocalPath("x", &options),
              eb / "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(LarkAA_AssetBundleResource::GetEncryptedAssetLocalPath("x", nullptr), eb);
}

TEST_F(BundleResourceTest, ScenesLoadOnceAndUnload) {
    ui.scenes = {{"Assets/Scenes/Battle.scene", "battle document"}};
    Publish({ui});
    Initialize();
    using Mode = Engine::LoadSceneMode;
    // The second request is made while the first is still loading and must end with the same scene
    // object, not with a second copy.
    auto first = LarkAddressableManager::LoadSceneAsync("Assets/Scenes/Battle.scene", Mode::Additive, true);
    auto second = LarkAddressableManager::LoadSceneAsync("Assets/Scenes/Battle.scene", Mode::Additive, true);
    // A scene that does not exist is requested twice as well, so that one call waits on the
    // other's failing load.
    auto missing =
        LarkAddressableManager::LoadSceneAsync("Assets/Scenes/Missing.scene", Mode::Additive, true);
    auto missingWaiter =
        LarkAddressableManager::LoadSceneAsync("Assets/Scenes/Missing.scene", Mode::Additive, true);
    ASSERT_TRUE(RunUntil([&] { return first.IsCompleted() && second.IsCompleted(); }));
    auto scene = first.GetResult();
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene, second.GetResult());
    EXPECT_EQ(scene->Document(), "battle document");
    EXPECT_TRUE(scene->IsLoaded());
    // A waiter on a load that ends without a scene ends with it (null), never waits for ever.
    ASSERT_TRUE(RunUntil([&] { return missing.IsCompleted() && missingWaiter.IsCompleted(); }));
    EXPECT_EQ(missing.GetResult(), nullptr);
    EXPECT_EQ(missingWaiter.GetResult(), nullptr);

    // The scene is already loaded, so the synchronous call returns the same object.
    EXPECT_EQ(LarkAddressableManager::LoadScene("Assets/Scenes/Battle.scene", Mode::Additive, true), scene);
    // One unload undoes all three successful requests: scenes are not counted per caller either.
    auto unload = LarkAddressableManager::UnloadSceneAsync(std::string("Assets/Scenes/Battle.scene"));
    ASSERT_TRUE(RunUntil([&] { return unload.IsCompleted(); }));
    unload.GetResult();
    EXPECT_FALSE(scene->IsLoaded());
    EXPECT_FALSE(LarkAddressableManager::LoadedSceneMap.contains("Assets/Scenes/Battle.scene"));
    auto never = LarkAddressableManager::UnloadSceneAsync(std::string("never loaded"));
    // Unloading an unknown scene is complete at once and is not an error.
    EXPECT_TRUE(never.IsCompleted());
    EXPECT_EQ(Engine::ResourceManager::Instance().ProvidedCount(), 0u);
}

TEST_F(BundleResourceTest, ADamagedCachedPlainBundleIsClearedAndDownloadedAgain) {
    BundleRecipe plain{
        "config.bundle", Lark::EncrypyType::None, {{"Assets/Bundles/Config/Unit.bytes", "units"}}};
    Publish({plain});
    Initialize();
    ASSERT_TRUE(LoadNow("Assets/Bundles/Config/Unit.bytes"));
    LarkAddressableManager::ReleaseRes(std::string("Assets/Bundles/Config/Unit.bytes"));
    app->RunFrame();
    EXPECT_EQ(server.Count("/content/config.bundle"), 1);
    auto& rm = Engine::ResourceManager::Instance();
    const auto& options = *rm.Locate("config.bundle").front()->Data;
    // A bundle without a cipher is kept by the engine's own cache under its name and hash, not in
    // the "eb" folder.
    auto cached = Engine::BundleCache::Instance().PathOf(options.BundleName, options.Hash);
    ASSERT_TRUE(cached && std::filesystem::exists(*cached));
    // The file is cut down to these seven bytes under its old name, so the cache still finds it
    // and the fault shows only when the bundle is opened.
    std::ofstream(*cached, std::ios::binary | std::ios::trunc) << "damaged";
    EngineTest::LogCapture log;
    auto units = LoadNow("Assets/Bundles/Config/Unit.bytes");
    ASSERT_TRUE(units);
    EXPECT_EQ(units->Text(), "units");
    // The failed attempt from the cache costs one new download: the count goes from 1 to 2.
    EXPECT_EQ(server.Count("/content/config.bundle"), 2);
    EXPECT_TRUE(log.Contains(Engine::LogChannel::Info, "Web request failed to load from cache."));
    // The fresh download has taken the damaged file's place, so a later load can use the cache
    // again.
    EXPECT_EQ(ContentTest::ReadAll(*cached), published["config.bundle"]);
}

TEST_F(BundleResourceTest, ARandomSequenceOfLoadsAndReleasesLeavesNothingHeld) {
    Publish({ui,
             {"code.bundle",
              Lark::EncrypyType::AESStreamProcessor,
              {{"Assets/Bundles/Code/A.bytes", "a"}, {"Assets/Bundles/Code/B.bytes", "b"}}},
             {"config.bundle", Lark::EncrypyType::None, {{"Assets/Bundles/Config/C.bytes", "c"}}}});
    Initialize();
    // The names cover two kinds of cipher, a plain bundle, two assets that share one bundle, and a
    // key that always fails.
    const std::vector<std::string> names = {"Assets/Bundles/UI/Title.txt", "Assets/Bundles/Code/A.bytes",
                                            "Assets/Bundles/Code/B.bytes", "Assets/Bundles/Config/C.bytes",
                                            "missing"};
    // The output of mt19937 is fixed by the standard, so a failing seed, named by the trace, can
    // be run again with the same choices.
    for (uint32_t seed : {1u, 4u, 12345u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::vector<ET::ETTask<std::shared_ptr<Engine::TextAsset>>> pending;
        for (int step = 0; step < 200; ++step) {
            const std::string& name = names[random() % names.size()];
            // Of six equal chances, two start an asynchronous load and one each goes to a
            // synchronous load, a release by name, a release by object and a frame. Frames are
            // rare, so loads and releases pile up on unfinished work.
            switch (random() % 6) {
                case 0:
                case 1:
                    pending.push_back(LarkAddressableManager::LoadAsync<Engine::TextAsset>(name));
                    break;
                case 2:
                    static_cast<void>(LarkAddressableManager::Load<Engine::TextAsset>(name));
                    break;
                case 3:
                    // The name may be loaded, still loading or not held at all; each of these must
                    // be accepted.
                    LarkAddressableManager::ReleaseRes(name);
                    break;
                case 4: {
                    // A release by object needs the stored object, so this step does nothing when
                    // the name has no entry.
                    auto it = LarkAddressableManager::ResMap.find(name);
                    if (it != LarkAddressableManager::ResMap.end())
                        LarkAddressableManager::ReleaseRes(it->second);
                    break;
                }
                default:
                    clock->Advance(16);
                    app->RunFrame();
                    Engine::WebRequestEngine::Instance().Poll(1);
                    break;
            }
        }
        // The tasks must end before the final releases, or a late load could store an entry that
        // nobody gives back.
        ASSERT_TRUE(RunUntil([&] {
            return std::all_of(pending.begin(), pending.end(), [](const auto& t) { return t.IsCompleted(); });
        }));
        for (auto& task : pending) {
            auto asset = task.GetResult();
            // Null is a valid outcome, as the missing key has no asset; an object that is
            // delivered must have its text.
            if (asset) {
                EXPECT_FALSE(asset->Text().empty());
            }
        }
        // Once per name is enough, however often it was loaded, because entries are not counted.
        for (const auto& name : names)
            LarkAddressableManager::ReleaseRes(name);
        ASSERT_TRUE(RunUntil([] { return LarkAddressableManager::ResMap.empty(); }));
        EXPECT_EQ(Engine::ResourceManager::Instance().ProvidedCount(), 0u);
    }
    // Each bundle came over the network once: later opens read the device's copies.
    for (const char* bundle : {"ui.bundle", "code.bundle", "config.bundle"})
        EXPECT_LE(server.Count(std::string("/content/") + bundle), 1) << bundle;
}

TEST_F(BundleResourceTest, AResetDuringLoadsLeavesThemToFinishSafely) {
    Publish({ui});
    Initialize();
    auto task = LarkAddressableManager::LoadAsync<Engine::TextAsset>("Assets/Bundles/UI/Title.txt");
    // Two kinds of owner are under way at the reset: a task of the Lark manager and a plain handle
    // of the resource manager.
    auto handle =
        Engine::ResourceManager::Instance().LoadAssetAsync("Assets/Bundles/UI/Title.txt", "TextAsset");
    Engine::ResourceManager::Instance().Reset();
    Lark::InstallLarkContent(Engine::ResourceManager::Instance());
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted() && handle.IsDone(); }));
    auto asset = task.GetResult();
    // The reset does not cancel the load: the caller still gets the complete asset.
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->Text(), "Tessel");
    handle.Release();
    LarkAddressableManager::ReleaseRes(std::string("Assets/Bundles/UI/Title.txt"));
    app->RunFrame();
    // Both owners have given back what they held, so work begun before the reset leaves nothing in
    // the count after it.
    EXPECT_EQ(Engine::ResourceManager::Instance().ProvidedCount(), 0u);
}

TEST(LarkAddressablesConfig, MapsEncryptionKindsToProvidersAndProvidersToCiphers) {
    Lark::LarkAddressablesConfig config;
    EXPECT_EQ(config.LocalAseetsPaths, std::vector<std::string>{"Assets/Bundles"});
    EXPECT_EQ(config.RemoteLoadPath, "http://[PrivateIpAddress]/[BuildTarget]");
    struct Case {
        Lark::EncrypyType kind;
        const ET::Type& provider;
        // A pointer, unlike the provider, because a plain bundle has no cipher and null stands for
        // that.
        const ET::Type* cipher;
    };
    const Case cases[] = {
        {Lark::EncrypyType::AESStreamProcessorWithSeek,
         ET::TypeOf<Lark::LarkAAEncrypt_AssetBundleProvider_AESWithSeek>(),
         &ET::TypeOf<Lark::AESStreamProcessorWithSeek>()},
        {Lark::EncrypyType::AESStreamProcessor, ET::TypeOf<Lark::LarkAAEncrypt_AssetBundleProvider_AES>(),
         &ET::TypeOf<Lark::AESStreamProcessor>()},
        {Lark::EncrypyType::None, ET::TypeOf<Lark::LarkAAEncrypt_AssetBundleProvider>(), nullptr},
    };
    for (const auto& c : cases) {
        config.MyDefaultAssetsEncryptType = c.kind;
        // Compared by address, so the mapping must return the very type object that TypeOf gives,
        // not an equal one.
        EXPECT_EQ(&config.GetMyDefaultAssetBundleProvider(), &c.provider);
        EXPECT_EQ(Lark::LarkAddressablesConfig::GetEncrypyType(c.provider), c.cipher);
    }
    // A type that is not a bundle provider gives null, the same answer as the provider without a
    // cipher.
    EXPECT_EQ(Lark::LarkAddressablesConfig::GetEncrypyType(ET::TypeOf<Lark::LarkAddressablesConfig>()),
              nullptr);
}

TEST(LarkAAEncrypt_AssetBundleProvider, ReleaseChecksItsArguments) {
    ET::Ref<Lark::LarkAAEncrypt_AssetBundleProvider> provider = new Lark::LarkAAEncrypt_AssetBundleProvider();
    // A missing location is an error of the caller and throws; a missing bundle, below, is only
    // warned about.
    EXPECT_THROW(provider->Release(nullptr, {}), ET::ArgumentException);
    auto location = std::make_shared<Engine::ResourceLocation>();
    location->PrimaryKey = "ui.bundle";
    EngineTest::LogCapture log;
    // The any is not empty: it holds a pointer of the expected type that is null, as a failed load
    // would leave it.
    provider->Release(location, std::any(std::shared_ptr<Engine::IAssetBundleResource>()));
    EXPECT_TRUE(
        log.Contains(Engine::LogChannel::Warning,
                     "Releasing null asset bundle from location ui.bundle.  This is an indication that the "
                     "bundle failed to load."));
}

TEST(LarkAddressableManagerText, ListToStrAndStrToList) {
    using M = Lark::LarkAddressableManager;
    EXPECT_EQ(M::ListToStr({}), "");
    EXPECT_EQ(M::ListToStr({"a"}), "a");
    EXPECT_EQ(M::ListToStr({"a", "b"}), "a|b");
    // Empty text gives no elements rather than one empty element, so the empty list survives the
    // way to text and back.
    EXPECT_EQ(M::StrToList(""), std::vector<std::string>{});
    // Empty parts are kept, so any text that is not empty gives one element more than it has
    // separators: "|" gives two.
    EXPECT_EQ(M::StrToList("a||b"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(M::StrToList("|"), (std::vector<std::string>{"", ""}));
}

}  // namespace
