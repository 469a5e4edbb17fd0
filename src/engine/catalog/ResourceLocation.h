#pragma once
// Where a resource comes from, as a catalog lists it: the keys that find it (addresses and labels),
// its internal id (a path or URL, with {Placeholder} parts replaced when it is used), the id of the
// provider that loads it, its resource type, the locations it depends on, and for bundles the
// options record. A locator is one catalog's map from keys to locations.
//
// Hash128 is the bundle hash: 128 bits written as 32 hexadecimal digits (the first 128 bits of the
// SHA-256 of the bundle file as published). Only such a text is a valid hash; anything else is
// invalid and never names a file. Main thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Engine {

class ResourceManager;
struct ResourceLocation;

struct Hash128 {
    // The lowercase hex form of a valid hash; nullopt for anything else.
    [[nodiscard]] static std::optional<std::string> Parse(std::string_view text);
    [[nodiscard]] static bool IsValid(std::string_view text) { return Parse(text).has_value(); }
};

// The options record of a bundle location. Subclasses (a provider family's own record) override
// ComputeSize; the catalog names the record's class in "Type".
class AssetBundleRequestOptions {
public:
    virtual ~AssetBundleRequestOptions() = default;

    std::string Hash;
    uint32_t Crc = 0;
    int Timeout = 0;
    int RedirectLimit = 0;
    int RetryCount = 0;
    std::string BundleName;
    int64_t BundleSize = 0;
    bool UseCrcForCachedBundle = false;
    bool UseUnityWebRequestForLocalBundles = false;
    bool ClearOtherCachedVersionsWhenLoaded = false;

    // Bytes still to download for `location`: 0 for local ids and for versions in the bundle
    // cache, else the bundle size.
    [[nodiscard]] virtual int64_t ComputeSize(const ResourceLocation& location,
                                              ResourceManager* resourceManager) const;
};

struct ResourceLocation {
    std::string PrimaryKey;
    std::string InternalId;
    std::string ProviderId;
    std::string ResourceType;
    std::vector<std::shared_ptr<ResourceLocation>> Dependencies;
    // The bundle options of a bundle location; null otherwise.
    std::shared_ptr<AssetBundleRequestOptions> Data;
    std::vector<std::string> Keys;

    [[nodiscard]] std::string ToString() const { return PrimaryKey; }
};

using ResourceLocationPtr = std::shared_ptr<ResourceLocation>;

class ResourceLocator {
public:
    explicit ResourceLocator(std::string id) : id(std::move(id)) {}
    [[nodiscard]] const std::string& LocatorId() const noexcept { return id; }
    // Set by the resource manager when the catalog was a remote one whose signature verified with the
    // content public key (freshly downloaded, or read back from its cache and verified again).
    bool SignatureVerified = false;
    void Add(const ResourceLocationPtr& location);
    // Every key, in the order first seen.
    [[nodiscard]] const std::vector<std::string>& Keys() const noexcept { return keys; }
    // The locations answering to `key`, of `type` when it is not empty (the type "Object" takes all).
    [[nodiscard]] std::vector<ResourceLocationPtr> Locate(std::string_view key,
                                                          std::string_view type = {}) const;
    [[nodiscard]] const std::vector<ResourceLocationPtr>& Locations() const noexcept { return locations; }

private:
    std::string id;
    std::vector<ResourceLocationPtr> locations;
    std::vector<std::string> keys;
    std::map<std::string, std::vector<ResourceLocationPtr>, std::less<>> byKey;
};

}  // namespace Engine
