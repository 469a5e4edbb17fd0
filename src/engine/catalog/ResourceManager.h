#pragma once
// The content-catalog system: catalogs (a shipped one, and a signed remote one cached on the device),
// key resolution, internal id transformation with {Placeholder} values, providers found by id,
// reference-counted resources, asset, location and scene loads, download sizes and dependency
// downloads, and the web request queue the providers use.
//
//   auto& rm = Engine::ResourceManager::Instance();
//   rm.Settings.RemoteCatalogUrl = "{BundleServerUrl}/catalog.json";
//   rm.Settings.CatalogPublicKey = "<64 hex digits>";
//   rm.SetPlaceholder("BundleServerUrl", "https://127.0.0.1:8443/content");
//   co_await Engine::WaitUntil([h = rm.InitializeAsync()] { return h.IsDone(); });
//
// Catalog updates: the remote catalog at RemoteCatalogUrl comes with "<name>.hash" and "<name>.sig"
// beside it. A check compares the remote hash with the hash of the catalog in use (an update within
// CatalogCheckReuseMs of a check takes the hash it received, so an update of a current catalog
// completes at once); an update
// downloads the catalog and its signature, refuses it unless the signature verifies with
// Settings.CatalogPublicKey and its content hash matches the published one, then caches all three in
// Settings.CacheFolder (through temporary files: the old set stays until the new one is whole) and
// uses it. A remote catalog is never used without a public key.
//
// Resources: a location's resource is provided once and shared while anything holds it; each
// asset or download operation holds the bundles it depends on until it is released. A provide that
// fails is forgotten at once, so the next request tries again.
//
// Downloads: DownloadDependenciesAsync fetches every bundle the keys need and opens each once, which
// is when providers that cache on open (the enciphered-bundle cache) write their copy.
//
// Frames: the manager registers a behaviour with Application::Current() that passes the frame's delta
// time to the update receivers. Blocking waits (AsyncOperation::WaitForCompletion) drive the web
// requests themselves. Main thread only.

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/Asset.h"
#include "engine/catalog/AsyncOperation.h"
#include "engine/catalog/ContentCatalog.h"
#include "engine/catalog/ResourceLocation.h"
#include "engine/catalog/ResourceProvider.h"
#include "engine/loop/Behaviour.h"
#include "engine/web/WebRequest.h"
#include "engine/web/WebRequestQueue.h"

namespace Engine {

struct ContentSettings {
    // The catalog installed with the client; empty for none.
    std::filesystem::path LocalCatalogPath;
    // The remote catalog (placeholders allowed); its ".hash" and ".sig" sit beside it. Empty: none.
    std::string RemoteCatalogUrl;
    // Ed25519 public key the remote catalog must verify with (64 hex digits or PEM).
    std::string CatalogPublicKey;
    // Where the remote catalog is cached; empty: "content-catalog" in the persistent data folder.
    std::filesystem::path CacheFolder;
    // Time-out of the catalog requests, in seconds.
    int CatalogTimeout = 30;
    // Most bytes taken for a catalog, its hash or its signature: the catalog is held whole until its
    // signature verifies, so a server cannot make the client hold more.
    uint64_t MaxCatalogBytes = uint64_t(64) << 20;
};

enum class MergeMode { None = 0, UseFirst = 1, Union = 2, Intersection = 3 };

class ResourceManager {
public:
    static constexpr const char* BundledAssetProviderId = "Engine.BundledAssetProvider";
    static constexpr const char* SceneProviderId = "Engine.SceneProvider";
    static constexpr int64_t CatalogCheckReuseMs = 10'000;

    using ProviderResolver = std::function<std::shared_ptr<IResourceProvider>(const std::string& providerId)>;

    static ResourceManager& Instance();
    ResourceManager();
    ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    ContentSettings Settings;

    // Internal ids: "{Name}" parts are replaced by the placeholder values, then the transform
    // function (if set) has the last word.
    void SetPlaceholder(const std::string& name, std::string value);
    std::function<std::string(const ResourceLocation&)> InternalIdTransformFunc;
    [[nodiscard]] std::string TransformInternalId(const ResourceLocation& location) const;
    [[nodiscard]] std::string TransformText(const std::string& text) const;

    // Handed to every bundle request the providers make.
    std::shared_ptr<CertificateHandler> CertificateHandlerInstance;
    std::function<void(WebRequest&)> WebRequestOverride;
    [[nodiscard]] WebRequestQueue& Queue() noexcept { return queue; }

    // Providers: found by id through the resolvers, in the order added; made once per id.
    void AddProviderResolver(ProviderResolver resolver);
    void AddOptionsType(const std::string& typeName,
                        std::function<std::shared_ptr<AssetBundleRequestOptions>()> factory);
    [[nodiscard]] std::shared_ptr<IResourceProvider> GetResourceProvider(const std::string& providerId);

    void AddUpdateReceiver(IUpdateReceiver* receiver);
    void RemoveUpdateReceiver(IUpdateReceiver* receiver);
    // Passes `unscaledDeltaTime` to every receiver (the frame behaviour calls this).
    void Update(float unscaledDeltaTime);
    // True while some caller blocks in WaitForCompletion.
    [[nodiscard]] bool IsWaitingForCompletion() const noexcept;

    // Catalogs.
    AsyncOperationHandle<bool> InitializeAsync();
    AsyncOperationHandle<std::vector<std::string>> CheckForCatalogUpdates();
    AsyncOperationHandle<std::vector<std::shared_ptr<ResourceLocator>>> UpdateCatalogs(
        std::vector<std::string> ids);
    [[nodiscard]] const std::vector<std::shared_ptr<ResourceLocator>>& Locators() const noexcept {
        return locators;
    }
    [[nodiscard]] std::vector<ResourceLocationPtr> Locate(const std::string& key,
                                                          const std::string& type = {}) const;

    // Loads.
    AsyncOperationHandle<std::vector<ResourceLocationPtr>> LoadResourceLocationsAsync(
        const std::string& key, const std::string& type = {});
    AsyncOperationHandle<std::shared_ptr<Asset>> LoadAssetAsync(const std::string& key,
                                                                const std::string& type);
    // Fails when a bundle's provider is unknown (it could never be downloaded).
    AsyncOperationHandle<int64_t> GetDownloadSizeAsync(const std::vector<std::string>& keys);
    AsyncOperationHandle<bool> DownloadDependenciesAsync(const std::vector<std::string>& keys,
                                                         MergeMode mode);
    AsyncOperationHandle<SceneInstance> LoadSceneAsync(const std::string& key, LoadSceneMode mode,
                                                       bool activateOnLoad, int priority);
    AsyncOperationHandle<SceneInstance> UnloadSceneAsync(const SceneInstance& scene);

    // Whether what `key` loads as `type` comes from verified content: empty when the catalog that
    // resolves it is a signed remote catalog (SignatureVerified) and the asset lies in bundles whose
    // options carry a valid hash (downloads are checked against it before they are used or cached);
    // otherwise why not. What code loaded from downloaded bytes must pass first.
    [[nodiscard]] std::string VerifiedContentProblem(const std::string& key, const std::string& type) const;

    // Releases the load that produced `asset` (the latest one); false when none did.
    bool Release(const std::shared_ptr<Asset>& asset);
    template <class T>
    void Release(const AsyncOperationHandle<T>& handle) {
        handle.Release();
    }

    // Resources currently provided (bundles held by some load).
    [[nodiscard]] size_t ProvidedCount() const noexcept { return provided.size(); }

    // Forgets catalogs, placeholders, providers and held resources (tests, and a fresh start). A
    // catalog check or update under way then fails with "The content catalog system was reset while
    // this operation ran" and changes nothing.
    void Reset();

private:
    struct Provided {
        ResourceLocationPtr location;
        std::shared_ptr<IResourceProvider> provider;
        std::shared_ptr<AsyncOperation> operation;
        int references = 0;
    };

    std::shared_ptr<AsyncOperation> ProvideResource(const ResourceLocationPtr& location);
    void ReleaseResource(const std::shared_ptr<AsyncOperation>& operation);
    std::shared_ptr<AsyncOperation> LoadFromBundles(const ResourceLocationPtr& location, bool scene);
    std::vector<ResourceLocationPtr> BundlesOf(const std::vector<std::string>& keys) const;
    std::shared_ptr<ResourceLocator> ParseCatalog(std::string_view json) const;
    std::filesystem::path CacheFolder() const;
    void CacheCatalog(const std::string& json, const std::string& signature, const std::string& hash) const;
    [[nodiscard]] bool CachedSignatureVerifies(const std::filesystem::path& folder,
                                               const std::string& json) const;
    std::string SiblingUrl(const char* extension) const;
    void Fetch(const std::string& url, std::function<void(WebRequest&)> done);
    void EnsurePumped();

    class Pump final : public Behaviour {
    public:
        explicit Pump(ResourceManager& manager) : manager(manager) {}
        void Update() override;

    private:
        ResourceManager& manager;
        int64_t lastFrameMs = -1;
    };

    std::map<std::string, std::string> placeholders;
    std::vector<ProviderResolver> resolvers;
    std::map<std::string, std::function<std::shared_ptr<AssetBundleRequestOptions>()>> optionsTypes;
    std::map<std::string, std::shared_ptr<IResourceProvider>> providers;
    std::vector<IUpdateReceiver*> receivers;
    std::map<std::string, Provided> provided;
    // Loads that produced an asset, held until released (by the asset or by the handle).
    std::vector<std::pair<std::weak_ptr<Asset>, std::shared_ptr<AsyncOperation>>> assetLoads;
    std::vector<std::pair<std::shared_ptr<SceneAsset>, std::shared_ptr<AsyncOperation>>> loadedScenes;
    std::vector<std::shared_ptr<ResourceLocator>> locators;
    std::string catalogHash;
    // Counts Resets, so that callbacks of fetches started before one can tell.
    uint64_t generation = 0;
    // The remote hash the last check received, and when (monotonic ms; -1: no check since the catalog
    // was read). An update soon after uses it instead of asking again: with the catalog in use
    // current it completes at once, fetching nothing.
    std::string checkedRemoteHash;
    int64_t catalogCheckedAtMs = -1;
    WebRequestQueue queue;
    Pump pump{*this};
};

}  // namespace Engine
