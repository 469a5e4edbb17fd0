#pragma once
// Publishes content for the client: from groups of assets held in memory it writes, into one output
// folder, one asset bundle per group (enciphered with the group's cipher) and the signed content
// catalog that addresses them. This is what `tessel-content build` does after reading its layout and
// files, and what `tessel demo` and the whole-boot tests use to make their content.
//
//   Lark::PublishGroup code{.Name = "code", .Encryption = Lark::EncrypyType::AESStreamProcessor};
//   code.Labels = {"code"};
//   code.Assets.push_back({"Assets/Bundles/Code/Tessel.Model.dll.bytes", bytes});
//   Lark::PublishOptions options{.OutFolder = out, .SigningKey = key.PrivateKeyPem};
//   Lark::PublishResult result = Lark::ContentPublisher::Publish({code}, options);
//
// Output, for every group <name>: "<name>.bundle", the archive of its assets in the order given,
// passed through the group's cipher (EncrypyType::None: the archive as it is). Then "catalog.json"
// (LocatorId "AddressablesMainContentCatalog"; per group one bundle location, addressed
// "{BundleServerUrl}/<name>.bundle" when remote and "{LocalBundlePath}/<name>.bundle" otherwise, with
// its provider by cipher and its options record: content hash of the published bytes, archive CRC,
// size, time-out and retry count; then one location per asset, keyed by its address and the group's
// labels, depending on that bundle), "catalog.hash" (the content hash of catalog.json) and
// "catalog.sig" (its Ed25519 signature in hex). The bytes are the same for the same input: content
// built twice from the same groups and key is identical.
//
// Safety: group names must be plain file names (letters, digits, '.', '_', '-'; not "." or ".."), so
// nothing is written outside OutFolder. The signing key is checked before anything is written. Each
// file is written to a temporary name and then renamed over the old one, and the catalog's hash file
// comes last, so a client never sees a hash whose catalog or signature is not in place yet; a failed
// publish leaves earlier catalog files as they were.
//
// Failures raise ContentPublishException with a message naming the group, asset or file at fault.
// The ciphers' timed log lines are switched off while publishing (they are the client's progress
// log) and switched back afterwards. Main thread only (the ciphers share the content subsystem's
// log switch).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/BundleCipherSettings.h"
#include "content/EncrypyType.h"
#include "engine/bundle/AssetBundle.h"

namespace Lark {

class ContentPublishException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One asset of a group: its address (the catalog key it is loaded by), its bytes and how the bundle
// holds it (raw bytes, text, or a scene document).
struct PublishAsset {
    std::string Address;
    std::vector<uint8_t> Bytes;
    Engine::BundleAssetKind Kind = Engine::BundleAssetKind::Raw;
};

// One bundle: its name (the file "<Name>.bundle"), its cipher, whether it is downloaded
// ({BundleServerUrl}) or shipped ({LocalBundlePath}), the extra catalog keys of all its assets
// (labels, for LoadAssetsAsyncByGroup), the download retries and time-out in seconds. The client
// takes the time-out both as the stall limit and as the whole request's limit, and 0 as neither;
// absent, it is ContentPublisher::DefaultTimeout of the bundle's size.
struct PublishGroup {
    std::string Name;
    EncrypyType Encryption = EncrypyType::AESStreamProcessorWithSeek;
    bool Remote = true;
    std::vector<std::string> Labels;
    int32_t RetryCount = 0;
    std::optional<int32_t> Timeout;
    std::vector<PublishAsset> Assets;
};

// What was published of one group.
struct PublishedBundle {
    std::string Name;  // "<group>.bundle"
    EncrypyType Encryption = EncrypyType::None;
    size_t AssetCount = 0;
    uint64_t Size = 0;    // bytes as published (enciphered)
    std::string Hash;     // content hash of those bytes
    uint32_t Crc = 0;     // CRC of the plain archive
    int32_t Timeout = 0;  // seconds, as the catalog gives it to the client (0: none)
};

struct PublishOptions {
    // Created when missing.
    std::filesystem::path OutFolder;
    // The Ed25519 private key that signs the catalog: 64 hex digits or PEM.
    std::string SigningKey;
    // The cipher keys; absent: BundleCipherSettings::Current().
    std::optional<BundleCipherSettings> CipherSettings;
    // Called after each bundle is written, with its position (from 1) and the number of groups.
    std::function<void(const PublishedBundle&, size_t index, size_t count)> OnBundle;
};

struct PublishResult {
    std::vector<PublishedBundle> Bundles;  // in group order
    size_t LocationCount = 0;              // locations in the catalog
    std::filesystem::path CatalogFile;     // OutFolder / "catalog.json"
    std::string CatalogHash;               // what catalog.hash holds
    uint64_t TotalBundleBytes = 0;         // sum of the bundles' published sizes
};

// An Ed25519 key pair for signing catalogs: the private key as PKCS #8 PEM (what PublishOptions and
// tessel-content build take), the public key as Base64 of its raw 32 bytes (what the client's
// CatalogPublicKey setting takes).
struct SigningKeyPair {
    std::string PrivateKeyPem;
    std::string PublicKeyBase64;
};

class ContentPublisher {
public:
    ContentPublisher() = delete;

    [[nodiscard]] static PublishResult Publish(const std::vector<PublishGroup>& groups,
                                               const PublishOptions& options);

    // The download time-out of a bundle of `bytes` bytes when its group sets none: long enough for
    // the whole bundle at 64 KiB/s, and at least 60 s (at most a day, what a catalog allows).
    static constexpr int32_t MinimumTimeout = 60;
    static constexpr uint64_t SlowLinkBytesPerSecond = 64 * 1024;
    [[nodiscard]] static int32_t DefaultTimeout(uint64_t bytes);

    // A fresh key pair.
    [[nodiscard]] static SigningKeyPair GenerateSigningKey();
    // The key pair kept in `privateKeyFile` (PEM): read when the file exists, otherwise generated
    // and written there readable by its owner only (its folder is created). A file that holds no
    // Ed25519 private key is an error, never replaced.
    [[nodiscard]] static SigningKeyPair LoadOrCreateSigningKey(const std::filesystem::path& privateKeyFile);

    // Whether `name` may name a group (see Safety above).
    [[nodiscard]] static bool IsPlainName(const std::string& name);
    // "None", "AESStreamProcessor" or "AESStreamProcessorWithSeek".
    [[nodiscard]] static const char* NameOf(EncrypyType kind);
    // The reverse; nullopt for any other text.
    [[nodiscard]] static std::optional<EncrypyType> ParseEncrypyType(const std::string& text);
};

}  // namespace Lark
