// The content catalog reader and signatures, placeholders, and the engine's bundle cache.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/EngineTestSupport.h"
#include "engine/LoopbackHttpServer.h"
#include "engine/catalog/BundleCache.h"
#include "engine/catalog/CacheFiles.h"
#include "engine/catalog/ContentCatalog.h"
#include "engine/catalog/ResourceManager.h"
#include "engine/crypto/Ed25519.h"
#include "engine/loop/Application.h"
#include "engine/web/WebRequestEngine.h"

namespace {

using Engine::CatalogFormatException;
using Engine::ContentCatalog;

// Fixes the second argument at null for the tests here. A refused catalog comes out as a
// CatalogFormatException, not as a null locator, so callers can use the result at once.
std::shared_ptr<Engine::ResourceLocator> Parse(const std::string& json) {
    return ContentCatalog::Parse(json, nullptr);
}

// Dependencies are indexes into the Locations array: both assets name 0, the bundle entry. A label
// is simply a further key that several locations share, here "ui".
TEST(ContentCatalog, ReadsLocationsKeysLabelsDependenciesAndOptions) {
    auto locator = Parse(R"({"Locations": [
        {"Keys": ["ui.bundle"], "InternalId": "{Server}/ui.bundle", "ProviderId": "P",
         "Data": {"Hash": "0123456789abcdef0123456789abcdef", "Crc": 4294967295, "BundleName": "ui.bundle",
                  "BundleSize": 10, "RetryCount": 2, "Timeout": 5, "UseCrcForCachedBundle": true}},
        {"Keys": ["a", "ui"], "InternalId": "A", "ProviderId": "Engine.BundledAssetProvider", "ResourceType": "TextAsset",
         "Dependencies": [0]},
        {"Keys": ["s", "ui"], "InternalId": "S", "ProviderId": "Engine.SceneProvider", "ResourceType": "Scene",
         "Dependencies": [0]}]})");
    EXPECT_EQ(locator->LocatorId(), ContentCatalog::MainCatalogId);
    // Keys keep the order of their first appearance and are listed once: "ui" stands in the second
    // and third entries but appears a single time, between "a" and "s".
    EXPECT_EQ(locator->Keys(), (std::vector<std::string>{"ui.bundle", "a", "ui", "s"}));
    ASSERT_EQ(locator->Locate("ui").size(), 2u);
    // The type narrows the two locations under "ui" to the scene. Its primary key is the first of
    // its own keys, "s", not the label it was found by.
    ASSERT_EQ(locator->Locate("ui", "Scene").size(), 1u);
    EXPECT_EQ(locator->Locate("ui", "Scene")[0]->PrimaryKey, "s");
    // A known key with a type that none of its locations has gives an empty result, not an
    // exception.
    EXPECT_TRUE(locator->Locate("ui", "Texture").empty());
    auto bundle = locator->Locate("ui.bundle")[0];
    ASSERT_TRUE(bundle->Data);
    // 4294967295 is 2^32 - 1, the largest unsigned 32-bit value, so a signed int on the way would
    // spoil it. One more, 4294967296, is among the refused cases below.
    EXPECT_EQ(bundle->Data->Crc, 4294967295u);
    EXPECT_EQ(bundle->Data->RetryCount, 2);
    EXPECT_TRUE(bundle->Data->UseCrcForCachedBundle);
    // Index 0 has been resolved to the location itself: the dependency equals what Locate returned
    // for the bundle's own key.
    EXPECT_EQ(locator->Locate("a")[0]->Dependencies[0], bundle);

    Engine::ResourceManager manager;
    // The name is given without its braces. "{Server}" in the internal id is replaced and the
    // rest, "/ui.bundle", is kept.
    manager.SetPlaceholder("Server", "https://cdn/x");
    EXPECT_EQ(manager.TransformInternalId(*bundle), "https://cdn/x/ui.bundle");
    // The function works together with the placeholders: the result carries both the server set
    // above and the added suffix.
    manager.InternalIdTransformFunc = [](const Engine::ResourceLocation& l) { return l.InternalId + "?v=1"; };
    EXPECT_EQ(manager.TransformInternalId(*bundle), "https://cdn/x/ui.bundle?v=1");
}

TEST(ContentCatalog, RefusesMalformedCatalogs) {
    // Each entry breaks one rule. In the dependency cases a single entry at index 0 names itself
    // (0), one past the end (1) and a negative index (-1); then two entries name each other and
    // form a cycle.
    const char* cases[] = {
        "",
        "[]",
        R"({"Locations": {}})",
        R"({"Locations": [{"InternalId": "x", "ProviderId": "p"}]})",
        R"({"Locations": [{"Keys": [], "InternalId": "x", "ProviderId": "p"}]})",
        R"({"Locations": [{"Keys": [""], "InternalId": "x", "ProviderId": "p"}]})",
        R"({"Locations": [{"Keys": ["k"], "InternalId": 3, "ProviderId": "p"}]})",
        R"({"Locations": [{"Keys": ["k"], "InternalId": "x", "ProviderId": "p", "Dependencies": [0]}]})",
        R"({"Locations": [{"Keys": ["k"], "InternalId": "x", "ProviderId": "p", "Dependencies": [1]}]})",
        R"({"Locations": [{"Keys": ["k"], "InternalId": "x", "ProviderId": "p", "Dependencies": [-1]}]})",
        R"({"Locations": [{"Keys": ["k"], "InternalId": "x", "ProviderId": "p", "Dependencies": [1]},
                          {"Keys": ["j"], "InternalId": "y", "ProviderId": "p", "Dependencies": [0]}]})",
        R"({"Locations": [{"Keys": ["k"], "InternalId": "x", "ProviderId": "p", "Data": {"Crc": 4294967296}}]})",
        R"({"Locations": [{"Keys": ["k"], "InternalId": "x", "ProviderId": "p", "Data": {"BundleSize": -1}}]})",
        R"({"Locations": [{"Keys": ["k"], "InternalId": "x", "ProviderId": "p", "Data": {"Type": "Unknown"}}]})",
        R"({"Locations": [{"Keys": ["k"], "InternalId": "x", "ProviderId": "p", "Data": {"Hash": 5}}]})",
    };
    for (const char* json : cases)
        EXPECT_THROW(Parse(json), CatalogFormatException) << json;
    // Nesting is bounded before anything is built, wherever the depth hides.
    const std::string deep =
        R"({"Locations": [{"Keys": ["k"], "InternalId": "x", "ProviderId": "p", "Data": {"X": )" +
        std::string(100, '[') + std::string(100, ']') + "}}]}";
    // Caught by hand because the message is compared too, so that another format error cannot pass
    // for the depth limit. The 100 arrays sit under "X" inside Data, a few containers down
    // already.
    try {
        (void)Parse(deep);
        ADD_FAILURE() << "a catalog nested 100 levels deep was read";
    } catch (const CatalogFormatException& e) {
        EXPECT_STREQ(e.what(), "Invalid content catalog: nested deeper than 64 levels");
    }
}

// The limit named for catalogs also covers the small hash file fetched first: a body of 4096 bytes
// meets a limit of 1024, and the operation fails with that limit in its error.
TEST(ContentCatalog, ARemoteCatalogFileOverTheLimitIsRefusedAsItArrives) {
    Engine::ScopedApplication app;
    EngineTest::LoopbackHttpServer server;
    server.Set("/c/catalog.hash", {200, std::string(4096, '0')});
    auto& rm = Engine::ResourceManager::Instance();
    // The manager is one shared instance, so it is reset before the test's settings are made and
    // again at the end, to keep the tests apart.
    rm.Reset();
    // The URL names catalog.json, yet the server was given just catalog.hash: the check derives
    // the address of the hash file from that of the catalog.
    rm.Settings.RemoteCatalogUrl = server.Url("/c/catalog.json");
    rm.Settings.MaxCatalogBytes = 1024;
    auto check = rm.CheckForCatalogUpdates();
    // Frames and the web engine take turns until the check is done. The bound of 20000 rounds
    // turns a stuck check into a failed assertion below instead of a hanging test.
    for (int i = 0; i < 20000 && !check.IsDone(); ++i) {
        app->RunFrame();
        Engine::WebRequestEngine::Instance().WaitUntil([&] { return check.IsDone(); }, 1);
    }
    ASSERT_TRUE(check.IsDone());
    EXPECT_EQ(check.Status(), Engine::AsyncOperationStatus::Failed);
    EXPECT_EQ(check.Error(), "The response body is larger than the limit of 1024 bytes");
    // Status and error are read through the handle, so it is released after the last of those
    // reads.
    check.Release();
    rm.Reset();
}

TEST(ContentCatalog, SignaturesVerifyOnlyWithTheirKeyInEveryKeyForm) {
    // The private key comes first in the pair and the public key second.
    auto [privateHex, publicHex] = ContentCatalog::GenerateKeyPair();
    std::vector<uint8_t> catalog{'{', '}'};
    std::string signature = ContentCatalog::Sign(catalog, privateHex);
    EXPECT_TRUE(ContentCatalog::VerifySignature(catalog, signature, publicHex));
    // A line break at the end, as a text file often has, does not spoil a signature.
    EXPECT_TRUE(ContentCatalog::VerifySignature(catalog, signature + "\n", publicHex));
    // The added space leaves the JSON meaning the same, but the signature covers the bytes and no
    // longer fits.
    std::vector<uint8_t> changed{'{', ' ', '}'};
    EXPECT_FALSE(ContentCatalog::VerifySignature(changed, signature, publicHex));
    auto other = ContentCatalog::GenerateKeyPair();
    EXPECT_FALSE(ContentCatalog::VerifySignature(catalog, signature, other.second));
    // Malformed signatures give false, not an exception: "zz" is not hexadecimal, and "00" is one
    // byte where Ed25519 signatures have 64.
    for (const char* bad : {"", "zz", "00"})
        EXPECT_FALSE(ContentCatalog::VerifySignature(catalog, bad, publicHex));
    EXPECT_FALSE(ContentCatalog::VerifySignature(catalog, signature, "not a key"));
    // Verification can answer false for a bad key, but signing has no signature to return, so it
    // throws.
    EXPECT_THROW(static_cast<void>(ContentCatalog::Sign(catalog, "not a key")), std::invalid_argument);

    // The key files and the Base64 public key of tessel-content keygen.
    auto key = Engine::Ed25519Key::Generate();
    std::string pemSignature = ContentCatalog::Sign(catalog, key.PrivateKeyPem());
    // The signature made with the PEM private key verifies under the Base64 and the PEM form of
    // its public key; the hex form was covered above.
    EXPECT_TRUE(ContentCatalog::VerifySignature(catalog, pemSignature, key.PublicKeyBase64()));
    EXPECT_TRUE(ContentCatalog::VerifySignature(catalog, pemSignature, key.PublicKeyPem()));
}

TEST(BundleCache, KeepsVersionsByNameAndHashAndRefusesUnsafeNames) {
    EngineTest::TempFolder folder;
    Engine::BundleCache cache;
    cache.SetRoot(folder.Path());
    const std::string h1 = "0123456789abcdef0123456789abcdef", h2 = "fedcba9876543210fedcba9876543210";
    std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_TRUE(cache.Store("ui.bundle", h1, bytes));
    EXPECT_TRUE(cache.Store("ui.bundle", h2, bytes));
    EXPECT_TRUE(cache.IsVersionCached("ui.bundle", h1));
    // The same hash as h1 in capitals: letter case does not make another version.
    EXPECT_TRUE(cache.IsVersionCached("ui.bundle", "0123456789ABCDEF0123456789ABCDEF"));
    // The hash names the version to keep, not the one to remove: h1 goes and h2 stays.
    cache.ClearOtherCachedVersions("ui.bundle", h2);
    EXPECT_FALSE(cache.IsVersionCached("ui.bundle", h1));
    EXPECT_TRUE(cache.IsVersionCached("ui.bundle", h2));
    EXPECT_TRUE(cache.ClearCachedVersion("ui.bundle", h2));
    EXPECT_FALSE(cache.IsVersionCached("ui.bundle", h2));
    // Path parts, both kinds of slash and a space are refused. PathOf then gives a result that
    // tests false, and Store returns false.
    for (const char* name : {"", ".", "..", "../x", "a/b", "a\\b", "ui bundle"}) {
        EXPECT_FALSE(cache.PathOf(name, h1)) << name;
        EXPECT_FALSE(cache.Store(name, h1, bytes)) << name;
    }
    // The hash is checked as strictly as the name: "../../x" would climb out of the folder, and
    // "0123" is hexadecimal but too short.
    for (const char* hash : {"", "../../x", "0123"})
        EXPECT_FALSE(cache.Store("ui.bundle", hash, bytes)) << hash;
    // Counts the entries directly under the root, with {} as the end iterator. One entry means
    // that the refused calls above added nothing beside what "ui.bundle" had made there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);
}

// Cache files are replaced whole or not at all, on a disk that fills at any byte.
TEST(CacheFiles, ASetIsReplacedOnlyWhenEveryFileIsWholeAndAFailedWriteLeavesNothing) {
    EngineTest::TempFolder folder;
    const std::vector<std::string> names{"catalog.json", "catalog.sig", "catalog.hash"};
    // Writes the three files as one set and returns the error text, which is empty on success.
    auto write = [&](const std::string& text) {
        std::vector<std::string> texts{text + " json", text + " signature", text + " hash"};
        std::vector<Engine::CacheFiles::Entry> entries;
        // The entries hold spans into texts, not copies, so texts is complete before this loop and
        // outlives WriteAll.
        for (size_t i = 0; i < names.size(); ++i)
            entries.push_back(
                {folder.Path() / names[i],
                 std::span(reinterpret_cast<const uint8_t*>(texts[i].data()), texts[i].size())});
        return Engine::CacheFiles::WriteAll(entries);
    };
    // A file that cannot be opened reads as an empty string, so a lost file fails the comparisons
    // below as well.
    auto read = [&](const std::string& name) {
        std::ifstream in(folder.Path() / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    ASSERT_EQ(write("old"), "");
    // The new set is 29 bytes: the disk fills after each of them in turn.
    for (uint64_t room = 0; room < 29; ++room) {
        // "new json", "new signature" and "new hash" take 8 + 13 + 8 = 29 bytes, so 28 is the
        // largest room that must fail. From 8 on the first file fits whole, and still it must not
        // replace the old one.
        SCOPED_TRACE(room);
        {
            // The quota ends with this block, before the files are read back.
            EngineTest::ScopedDiskQuota full(folder.Path(), room);
            EXPECT_NE(write("new").find("No space left on device"), std::string::npos);
        }
        EXPECT_EQ(read("catalog.json"), "old json");
        EXPECT_EQ(read("catalog.sig"), "old signature");
        EXPECT_EQ(read("catalog.hash"), "old hash");
        // Three entries are the old files alone: no temporary of the failed set remains.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 3);
    }
    // Without the quota the same set goes through, so the failed attempts left nothing that blocks
    // a later one.
    ASSERT_EQ(write("new"), "");
    EXPECT_EQ(read("catalog.sig"), "new signature");
    // A folder where the file belongs cannot be replaced; its temporary goes.
    std::filesystem::create_directories(folder.Path() / "dir" / "x");
    const uint8_t byte = 1;
    // A file cannot be renamed over a folder, and "x" keeps this one from being empty, so the
    // write must report an error.
    EXPECT_NE(Engine::CacheFiles::Write(folder.Path() / "dir", std::span(&byte, 1)), "");
    EXPECT_FALSE(std::filesystem::exists(Engine::CacheFiles::TemporaryOf(folder.Path() / "dir")));
}

}  // namespace
