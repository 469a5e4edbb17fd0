// The content publisher as a library: groups held in memory published into a folder, served over
// HTTP and loaded by label through the client; the same input publishing the same bytes; bad input
// refused before anything is written; and the signing key kept once it is made.

#include <sys/stat.h>

#include <fmt/format.h>

#include "content/ContentFixture.h"
#include "content/ContentPublisher.h"
#include "engine/bundle/AssetBundle.h"
#include "engine/web/HttpFileServer.h"

namespace {

namespace fs = std::filesystem;
using Lark::ContentPublisher;
using Lark::EncrypyType;
using Lark::LarkAddressableManager;
using Lark::PublishGroup;
using Lark::UpdateStatusCode;

std::vector<uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// Adds input for the publisher to the shared fixture; the fixture's own Publish and loopback
// content are not used by these tests.
class ContentPublisherTest : public ContentTest::ContentFixture {
protected:
    // One group for each cipher choice. Their order is part of the expectations: the catalog lists
    // each bundle followed by its assets, so config takes positions 0 to 2, code 3 and 4, and ui 5
    // and 6.
    std::vector<PublishGroup> Groups() const {
        PublishGroup config{.Name = "config", .Encryption = EncrypyType::AESStreamProcessorWithSeek};
        config.Labels = {"Assets/Bundles/Config"};
        config.RetryCount = 2;
        config.Assets = {{"Assets/Bundles/Config/UnitConfigCategory.bytes", Bytes("units")},
                         {"Assets/Bundles/Config/HeroConfigCategory.bytes", Bytes("heroes")}};
        PublishGroup code{.Name = "code", .Encryption = EncrypyType::AESStreamProcessor};
        code.Assets = {{"Assets/Bundles/Code/Tessel.Model.dll.bytes", Bytes(std::string(5000, 'm'))}};
        // Not remote, so its bundle is addressed through {LocalBundlePath} instead of the download
        // server.
        PublishGroup plain{.Name = "ui", .Encryption = EncrypyType::None, .Remote = false};
        plain.Assets = {{"Title", Bytes("Tessel"), Engine::BundleAssetKind::Text}};
        return {config, code, plain};
    }

    // Signs with the fixture's private key, whose public half the client already holds, so the
    // catalog passes the client's check. The cipher settings keep their defaults.
    Lark::PublishOptions Options(const fs::path& out) const {
        Lark::PublishOptions options;
        options.OutFolder = out;
        options.SigningKey = privateKey;
        return options;
    }
};

TEST_F(ContentPublisherTest, PublishedGroupsAreUpdatedAndLoadedByLabelAndRepublishIdentically) {
    std::vector<std::string> progress;
    auto options = Options(data / "out");
    // The index passed to the callback starts at 1 and the name already carries the .bundle
    // ending, as the expected lines show.
    options.OnBundle = [&](const Lark::PublishedBundle& bundle, size_t index, size_t count) {
        progress.push_back(fmt::format("{}/{} {}", index, count, bundle.Name));
    };
    Lark::PublishResult result = ContentPublisher::Publish(Groups(), options);
    EXPECT_EQ(progress, (std::vector<std::string>{"1/3 config.bundle", "2/3 code.bundle", "3/3 ui.bundle"}));
    ASSERT_EQ(result.Bundles.size(), 3u);
    // Three bundles and four assets: two in config, one in code and one in ui.
    EXPECT_EQ(result.LocationCount, 7u);
    EXPECT_EQ(result.Bundles[1].Size % 16, 0u);  // whole AES blocks
    EXPECT_EQ(result.TotalBundleBytes,
              result.Bundles[0].Size + result.Bundles[1].Size + result.Bundles[2].Size);
    EXPECT_EQ(ContentTest::AsText(ContentTest::ReadAll(data / "out/catalog.hash")), result.CatalogHash);
    auto catalog = nlohmann::json::parse(ContentTest::AsText(ContentTest::ReadAll(result.CatalogFile)));
    // Position 5 is the third bundle, after config's three entries and code's two.
    EXPECT_EQ(catalog["Locations"][5]["InternalId"], "{LocalBundlePath}/ui.bundle");
    EXPECT_EQ(catalog["Locations"][0]["Data"]["RetryCount"], 2);
    // Nothing is left under a temporary name.
    for (const auto& entry : fs::directory_iterator(data / "out"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();

    // The same groups and key publish the same bytes.
    (void)ContentPublisher::Publish(Groups(), Options(data / "again"));
    // The signature is compared as well, so signing must be as repeatable as packing and
    // enciphering. A random or time-based value in any of these files would break this.
    for (const char* file : {"config.bundle", "code.bundle", "ui.bundle", "catalog.json", "catalog.sig"})
        EXPECT_EQ(ContentTest::ReadAll(data / "out" / file), ContentTest::ReadAll(data / "again" / file))
            << file;

    Engine::HttpFileServer http(data / "out");
    http.Start();
    // Replaces the loopback address set by the fixture's constructor. Both placeholders must be
    // set before the update, which resolves the bundle addresses through them.
    Engine::ResourceManager::Instance().SetPlaceholder("BundleServerUrl", http.BaseUrl());
    Engine::ResourceManager::Instance().SetPlaceholder("LocalBundlePath", (data / "out").string());
    EXPECT_EQ(RunUpdate().back().code, UpdateStatusCode::FINISHED_DOWNLOADING_RESOURCES);
    auto task = LarkAddressableManager::LoadAssetsAsyncByGroup<Engine::TextAsset>("Assets/Bundles/Config");
    ASSERT_TRUE(RunUntil([&] { return task.IsCompleted(); }));
    auto assets = task.GetResult();
    ASSERT_EQ(assets.size(), 2u);
    // Stops the test before a null asset is dereferenced below.
    ASSERT_TRUE(assets[0] && assets[1]);
    EXPECT_EQ(assets[0]->Text(), "units");
    EXPECT_EQ(assets[1]->Text(), "heroes");
    // One request in all: the update downloaded the bundle, and loading two assets from it
    // afterwards did not fetch it again.
    EXPECT_EQ(http.RequestCount("/config.bundle"), 1);
}

// A file that cannot be put in place is named with the real cause, and the temporary copy is gone.
TEST_F(ContentPublisherTest, AFileThatCannotBeWrittenNamesTheRealCause) {
    struct Case {
        const char* name;
        const char* blocked;  // made a folder (with something in it), so the write or rename fails
        const char* expected;
    };
    const Case cases[] = {
        {"a plain file renamed over a folder", "catalog.hash",
         "catalog.hash: cannot be written (Is a directory)"},
        {"an enciphered bundle renamed over a folder", "code.bundle",
         "code.bundle: cannot be written (Is a directory)"},
        {"a temporary name taken by a folder", ".catalog.sig.publishing",
         "catalog.sig: cannot be written (Is a directory)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The difference of the two addresses is the case's index, which works because `c` is a
        // reference into the array. Each case gets a folder of its own, out-0 to out-2.
        const fs::path out = data / fmt::format("out-{}", &c - cases);
        // Creates the blocked name as a folder that is not empty, so neither a rename over it nor
        // a plain remove can clear the way.
        fs::create_directories(out / c.blocked / "inside");
        try {
            (void)ContentPublisher::Publish(Groups(), Options(out));
            ADD_FAILURE() << "published";
        } catch (const Lark::ContentPublishException& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.expected), std::string::npos) << message;
            // "Success" is the system's text for error number 0, so finding it would mean the
            // error was read after something had cleared it.
            EXPECT_EQ(message.find("Success"), std::string::npos) << message;
        }
        for (const auto& entry : fs::directory_iterator(out)) {
            // The blocking folder itself is left out, since in the third case its own name starts
            // with a dot. Any other dotted name would be a leftover temporary file.
            if (entry.path().filename() != c.blocked) {
                EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
            }
        }
    }
}

TEST_F(ContentPublisherTest, BadInputIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        // Spoils one thing in otherwise valid groups or options, so the refusal can be put down to
        // that change alone.
        std::function<void(std::vector<PublishGroup>&, Lark::PublishOptions&)> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"a name with a path", [](auto& groups, auto&) { groups[1].Name = "../code"; },
         "group name \"../code\" is not a plain name"},
        {"a name used twice", [](auto& groups, auto&) { groups[2].Name = "config"; },
         "group name \"config\" is used twice"},
        {"no signing key", [](auto&, auto& options) { options.SigningKey = "not a key"; }, "signing key: "},
        {"wrong cipher keys", [](auto&, auto& options) { options.CipherSettings = {{.AESKey = "short"}}; },
         "cipher settings: "},
        {"an address used twice",
         [](auto& groups, auto&) { groups[0].Assets[1].Address = groups[0].Assets[0].Address; },
         "group \"config\": asset \"Assets/Bundles/Config/UnitConfigCategory.bytes\": "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path out = data / "out";
        // The cases share one folder, so it is cleared first; otherwise files from one case could
        // fail the checks of the next.
        fs::remove_all(out);
        auto groups = Groups();
        auto options = Options(out);
        c.arrange(groups, options);
        try {
            (void)ContentPublisher::Publish(groups, options);
            ADD_FAILURE() << "published";
        } catch (const Lark::ContentPublishException& e) {
            // Only part of the message is compared, so expected texts ending in a colon leave the
            // detail after it open.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(out / "catalog.json"));
        EXPECT_FALSE(fs::exists(out / "catalog.hash"));
    }
}

TEST_F(ContentPublisherTest, TheTimeOutCoversTheBundleOnASlowLinkUnlessTheGroupSetsOne) {
    struct Case {
        const char* name;
        size_t assetBytes;
        // No value asks the publisher to derive the time-out from the bundle's size, while 0 is an
        // explicit setting that must reach the catalog as 0.
        std::optional<int32_t> timeout;
        int32_t expected;
    };
    // The archive around the asset adds a little: 6 MiB of asset takes just over 96 s at 64 KiB/s.
    const Case cases[] = {{"small, derived", 100, std::nullopt, 60},
                          {"6 MiB, derived", 6 << 20, std::nullopt, 97},
                          {"set to none", 6 << 20, 0, 0},
                          {"set", 100, 15, 15}};
    std::vector<PublishGroup> groups;
    for (const Case& c : cases) {
        // The size before the push gives the names g0, g1 and so on; the asset addresses below are
        // numbered the same way, so neither repeats.
        PublishGroup group{.Name = fmt::format("g{}", groups.size()),
                           .Encryption = EncrypyType::AESStreamProcessor};
        group.Timeout = c.timeout;
        group.Assets = {
            {fmt::format("Assets/{}.bytes", groups.size()), std::vector<uint8_t>(c.assetBytes, 7)}};
        groups.push_back(group);
    }
    auto result = ContentPublisher::Publish(groups, Options(data / "out"));
    auto catalog = nlohmann::json::parse(ContentTest::ReadAll(data / "out" / "catalog.json"));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(result.Bundles[i].Timeout, cases[i].expected);
        // Asset entries lie between the bundles, so the position in `result.Bundles` is not the
        // position in the catalog; the entry is found by its first key instead.
        auto location = std::find_if(catalog["Locations"].begin(), catalog["Locations"].end(),
                                     [&](const auto& l) { return l["Keys"][0] == result.Bundles[i].Name; });
        ASSERT_NE(location, catalog["Locations"].end());
        EXPECT_EQ((*location)["Data"]["Timeout"], cases[i].expected);
    }
    // An empty bundle gets the lower limit of 60 seconds. At 64 KiB/s, 2^40 bytes would take 2^24
    // = 16777216 seconds, which is cut to the upper limit of one day, 86400.
    EXPECT_EQ(ContentPublisher::DefaultTimeout(0), 60);
    EXPECT_EQ(ContentPublisher::DefaultTimeout(uint64_t(1) << 40), 86400);
}

TEST_F(ContentPublisherTest, TheSigningKeyIsMadeOnceOwnerOnlyAndAForeignFileIsNeverReplaced) {
    // The keys folder does not exist yet, so creating the key has to create its parent folder too.
    fs::path file = data / "keys/catalog-signing.key";
    Lark::SigningKeyPair made = ContentPublisher::LoadOrCreateSigningKey(file);
    // The mask leaves only the read, write and execute bits, which must be exactly 0600.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    Lark::SigningKeyPair again = ContentPublisher::LoadOrCreateSigningKey(file);
    EXPECT_EQ(again.PrivateKeyPem, made.PrivateKeyPem);
    EXPECT_EQ(again.PublicKeyBase64, made.PublicKeyBase64);

    // What it signs verifies with its public key, as the client checks it.
    auto options = Options(data / "out");
    // Replaces the fixture's key, so the signature is checked below with the made pair's public
    // key and not the one the client was given.
    options.SigningKey = made.PrivateKeyPem;
    (void)ContentPublisher::Publish(Groups(), options);
    EXPECT_TRUE(Engine::ContentCatalog::VerifySignature(
        ContentTest::ReadAll(data / "out/catalog.json"),
        ContentTest::AsText(ContentTest::ReadAll(data / "out/catalog.sig")), made.PublicKeyBase64));

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // key is loaded.
    std::ofstream(data / "foreign.key") << "my notes";
    EXPECT_THROW((void)ContentPublisher::LoadOrCreateSigningKey(data / "foreign.key"),
                 Lark::ContentPublishException);
    // Throwing is not enough: the file must also still hold what it held before.
    EXPECT_EQ(ContentTest::AsText(ContentTest::ReadAll(data / "foreign.key")), "my notes");
}

}  // namespace
