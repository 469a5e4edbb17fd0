/*
 * Finds content by key in a list of catalogs, keeps that list current, and loads assets and scenes
 * out of reference-counted bundles. InitializeAsync fills the list from the cached or the local
 * catalog; CheckForCatalogUpdates and UpdateCatalogs compare hashes with the published catalog and
 * swap in a different one once its signature verifies. A load runs from Locate to LoadFromBundles,
 * which asks ProvideResource for each bundle and reads the entry when they have all finished.
 * Releasing the operation hands the references back through ReleaseResource. Reset raises a
 * generation counter by which catalog requests still under way learn that their state is gone.
 */
#include "engine/catalog/ResourceManager.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "engine/bundle/AssetBundle.h"
#include "engine/catalog/BundleCache.h"
#include "engine/catalog/CacheFiles.h"
#include "engine/device/Device.h"
#include "engine/log/Debug.h"
#include "engine/loop/Application.h"
#include "engine/loop/Clock.h"
#include "engine/trace/TraceSpan.h"
#include "engine/web/WebRequestEngine.h"

namespace Engine {

namespace {

// The three names make up one cached set: CacheCatalog writes them together, and
// CachedSignatureVerifies pairs the catalog with its signature again at the next start.
constexpr const char* CachedCatalogName = "catalog.json";
constexpr const char* CachedSignatureName = "catalog.sig";
constexpr const char* CachedHashName = "catalog.hash";
// Given to catalog operations whose request ends after Reset has raised the generation.
constexpr const char* ResetError = "The content catalog system was reset while this operation ran";

// Reads in binary mode because signature and hash cover the exact bytes; a newline conversion
// would make both checks fail. `ok` tells a file that cannot be opened from an empty one, since
// both return an empty string.
std::string ReadFile(const std::filesystem::path& path, bool* ok) {
    std::ifstream in(path, std::ios::binary);
    *ok = bool(in);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Strips whitespace at both ends, so a downloaded hash or signature that ends in a newline still
// has the exact length its parser expects. Text of nothing but whitespace becomes empty.
std::string Trimmed(std::string text) {
    // The cast matters: std::isspace is undefined for negative values, which a plain char above
    // 127 can have.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    return text.substr(start);
}

// Views the characters as bytes without copying, so `text` must outlive the span.
std::span<const uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Wraps a value that is already known in a finished operation, so that synchronous paths return
// the same handle type as asynchronous ones.
template <class T>
AsyncOperationHandle<T> Done(T value) {
    auto op = std::make_shared<AsyncOperation>();
    op->Complete(std::move(value), true);
    return AsyncOperationHandle<T>(op);
}

// The failing counterpart of Done: the result is a default-constructed T and the error text says
// why.
template <class T>
AsyncOperationHandle<T> Failed(std::string error) {
    auto op = std::make_shared<AsyncOperation>();
    op->Complete(T(), false, std::move(error));
    return AsyncOperationHandle<T>(op);
}

}  // namespace

// Created on first use and never deleted, so its destructor does not run at exit while other
// static objects might still call it.
ResourceManager& ResourceManager::Instance() {
    static ResourceManager* manager = new ResourceManager();
    return *manager;
}

ResourceManager::ResourceManager() = default;
ResourceManager::~ResourceManager() = default;

void ResourceManager::SetPlaceholder(const std::string& name, std::string value) {
    placeholders[name] = std::move(value);
}

// Replaces {Name} parts in one pass from left to right. With A set to "cdn", "{A}/ui.bundle" has
// its braces at 0 and 2, scanning goes on at 3, and the result is "cdn/ui.bundle". Inserted values
// are not scanned again, so a value that contains braces cannot loop.
std::string ResourceManager::TransformText(const std::string& text) const {
    std::string result;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find('{', at);
        size_t close = open == std::string::npos ? std::string::npos : text.find('}', open);
        // An opening brace without a closing one ends the search; the rest is copied as it stands
        // after the loop.
        if (close == std::string::npos) break;
        auto it = placeholders.find(text.substr(open + 1, close - open - 1));
        result.append(text, at, open - at);
        if (it != placeholders.end()) {
            result += it->second;
        } else {
            // Unknown names keep their braces, which leaves the unreplaced placeholder visible in
            // the resulting id.
            result.append(text, open, close - open + 1);
        }
        at = close + 1;
    }
    // When the text ends in a placeholder, `at` equals its size and this appends nothing; a larger
    // position would make append throw.
    result.append(text, std::min(at, text.size()));
    return result;
}

// The transform hook receives a copy whose placeholders are already replaced, so the location
// shared through the catalog keeps its original id. What the hook returns is used as it is,
// without another replacement.
std::string ResourceManager::TransformInternalId(const ResourceLocation& location) const {
    if (InternalIdTransformFunc) {
        ResourceLocation replaced = location;
        replaced.InternalId = TransformText(location.InternalId);
        return InternalIdTransformFunc(replaced);
    }
    return TransformText(location.InternalId);
}

void ResourceManager::AddProviderResolver(ProviderResolver resolver) {
    resolvers.push_back(std::move(resolver));
}

void ResourceManager::AddOptionsType(const std::string& typeName,
                                     std::function<std::shared_ptr<AssetBundleRequestOptions>()> factory) {
    optionsTypes[typeName] = std::move(factory);
}

// Returns the provider made earlier for this id, or asks the resolvers in the order they were
// added and takes the first that answers. If that provider fails to initialize the search ends
// with null; nothing is stored, so a later call tries again.
std::shared_ptr<IResourceProvider> ResourceManager::GetResourceProvider(const std::string& providerId) {
    if (auto it = providers.find(providerId); it != providers.end()) return it->second;
    for (const auto& resolver : resolvers) {
        if (auto provider = resolver(providerId)) {
            if (!provider->Initialize(providerId, "")) return nullptr;
            providers[providerId] = provider;
            return provider;
        }
    }
    return nullptr;
}

// A receiver already in the list is not added twice, so it gets one call per update.
void ResourceManager::AddUpdateReceiver(IUpdateReceiver* receiver) {
    if (std::find(receivers.begin(), receivers.end(), receiver) == receivers.end())
        receivers.push_back(receiver);
    EnsurePumped();
}

// Nulls the slot instead of erasing it: Update may be walking the list by index, and an erase
// would shift the next receiver into a slot already visited.
void ResourceManager::RemoveUpdateReceiver(IUpdateReceiver* receiver) {
    std::replace(receivers.begin(), receivers.end(), receiver, static_cast<IUpdateReceiver*>(nullptr));
}

void ResourceManager::Update(float unscaledDeltaTime) {
    // Receivers may remove themselves (or others) while called: removed ones are nulled first.
    for (size_t i = 0; i < receivers.size(); ++i) {
        // Indexing with a fresh size check survives a receiver that adds another during its call,
        // even if the vector reallocates; the added one is called in this same pass.
        if (receivers[i]) receivers[i]->Update(unscaledDeltaTime);
    }
    std::erase(receivers, nullptr);
}

bool ResourceManager::IsWaitingForCompletion() const noexcept {
    return AsyncOperation::WaitingDepth() > 0;
}

// Turns frame times in milliseconds into seconds: frames at 1000 and 1016 give 0.016. A negative
// lastFrameMs means there was no earlier frame, and the first delta is then 0 rather than the
// whole clock value.
void ResourceManager::Pump::Update() {
    int64_t now = RegisteredWith() ? RegisteredWith()->FrameTimeMs() : 0;
    float delta = lastFrameMs < 0 ? 0.0f : float(now - lastFrameMs) / 1000.0f;
    lastFrameMs = now;
    manager.Update(delta);
}

// Ties the pump to the current Application. If that has changed since the last call, the pump
// leaves the old one before it joins the new one, so it is not driven by both.
void ResourceManager::EnsurePumped() {
    Application& current = Application::Current();
    if (pump.RegisteredWith() == &current) return;
    if (Application* old = pump.RegisteredWith()) old->Remove(pump);
    current.Add(pump);
}

// Throws when the catalog is malformed, so callers wrap it in a try block. An empty type name
// gives the base options record; a name that was not registered gives null, which makes the parser
// refuse the catalog.
std::shared_ptr<ResourceLocator> ResourceManager::ParseCatalog(std::string_view json) const {
    return ContentCatalog::Parse(
        json, [this](const std::string& type) -> std::shared_ptr<AssetBundleRequestOptions> {
            if (type.empty()) return std::make_shared<AssetBundleRequestOptions>();
            auto it = optionsTypes.find(type);
            return it == optionsTypes.end() ? nullptr : it->second();
        });
}

std::filesystem::path ResourceManager::CacheFolder() const {
    return Settings.CacheFolder.empty() ? Device::PersistentDataPath() / "content-catalog"
                                        : Settings.CacheFolder;
}

// Derives the address of a file published beside the catalog by swapping the extension:
// "content/catalog.json" with ".hash" becomes "content/catalog.hash". A dot counts only after the
// last slash, so "v1.2/catalog" (dot at 2, slash at 4) is not cut and becomes "v1.2/catalog.hash".
std::string ResourceManager::SiblingUrl(const char* extension) const {
    std::string url = TransformText(Settings.RemoteCatalogUrl);
    size_t dot = url.rfind('.');
    size_t slash = url.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) url.resize(dot);
    return url + extension;
}

// Stores a catalog for the next start. A failure is only logged, because the caller already has
// the parsed catalog in memory and goes on with it.
void ResourceManager::CacheCatalog(const std::string& json, const std::string& signature,
                                   const std::string& hash) const {
    auto folder = CacheFolder();
    std::error_code ec;
    // The overload with an error code keeps a failed creation from throwing out of a request
    // callback.
    std::filesystem::create_directories(folder, ec);
    // The old set stays until the new one is whole; the signature is renamed after the catalog, and
    // a start that finds the two from different sets finishes the renames (CachedSignatureVerifies).
    std::string why = CacheFiles::WriteAll({{folder / CachedCatalogName, Bytes(json)},
                                            {folder / CachedSignatureName, Bytes(signature)},
                                            {folder / CachedHashName, Bytes(hash)}});
    if (!why.empty())
        Debug::LogWarning(fmt::format("Cannot cache the content catalog in {}: {}", folder.string(), why));
}

// Tells whether the cached catalog text has a signature that verifies, looking first at the normal
// name and then at the temporary one. It may rename files in the folder as a side effect, but only
// after the temporary signature has verified against this very text.
bool ResourceManager::CachedSignatureVerifies(const std::filesystem::path& folder,
                                              const std::string& json) const {
    bool ok = false;
    std::string signature = ReadFile(folder / CachedSignatureName, &ok);
    if (ok && ContentCatalog::VerifySignature(Bytes(json), signature, Settings.CatalogPublicKey)) return true;
    // A write interrupted between its renames: the new catalog is in place, its signature still
    // under the temporary name.
    signature = ReadFile(CacheFiles::TemporaryOf(folder / CachedSignatureName), &ok);
    if (!ok || !ContentCatalog::VerifySignature(Bytes(json), signature, Settings.CatalogPublicKey))
        return false;
    // The catalog is not in this list because `json` was read from its final name already. A name
    // without a temporary file was renamed before the interruption and is skipped.
    for (const char* name : {CachedSignatureName, CachedHashName}) {
        std::error_code ec;
        if (std::filesystem::exists(CacheFiles::TemporaryOf(folder / name), ec))
            (void)CacheFiles::Commit(folder / name);
    }
    return true;
}

// Works synchronously and returns a finished handle. The cached catalog has precedence over the
// local one; with neither available it succeeds with an empty list. When the local catalog cannot
// be read or parsed it returns before any member is replaced, so the earlier catalogs stay in use.
AsyncOperationHandle<bool> ResourceManager::InitializeAsync() {
    TraceSpan traced("catalog", "InitializeAsync");
    EnsurePumped();
    std::shared_ptr<ResourceLocator> main;
    std::string hash;
    // The cached remote catalog, if its signature still verifies.
    bool ok = false;
    auto folder = CacheFolder();
    std::string json = ReadFile(folder / CachedCatalogName, &ok);
    // Without a public key nothing could vouch for the cached copy, so it is passed over and the
    // local catalog is used.
    if (ok && !Settings.CatalogPublicKey.empty()) {
        if (CachedSignatureVerifies(folder, json)) {
            // If parsing throws, `main` stays null, and that is what lets the local catalog below
            // take over.
            try {
                main = ParseCatalog(json);
                main->SignatureVerified = true;
                // Computed from the loaded bytes instead of read from the cached hash file, so
                // catalogHash describes the catalog really in use when it is compared with the
                // published one.
                hash = WebRequest::ContentHash(Bytes(json).data(), json.size());
            } catch (const std::exception& e) {
                Debug::LogWarning(fmt::format("The cached content catalog is unusable: {}", e.what()));
            }
        }
    }
    // A catalog loaded here keeps SignatureVerified false, so VerifiedContentProblem reports the
    // bundled content it lists.
    if (!main && !Settings.LocalCatalogPath.empty()) {
        json = ReadFile(Settings.LocalCatalogPath, &ok);
        if (!ok)
            return Failed<bool>(
                fmt::format("Cannot read the content catalog {}", Settings.LocalCatalogPath.string()));
        try {
            main = ParseCatalog(json);
        } catch (const std::exception& e) {
            return Failed<bool>(e.what());
        }
        hash = WebRequest::ContentHash(Bytes(json).data(), json.size());
    }
    locators.clear();
    if (main) locators.push_back(main);
    catalogHash = hash;
    // Forgets the last remote check, so the next UpdateCatalogs asks for the published hash again.
    catalogCheckedAtMs = -1;
    return Done(true);
}

// Sends a GET with the catalog limits and calls `done` however the request ends; the callback has
// to look at the result itself. `done` may run before Fetch returns, so callers set up everything
// it uses beforehand.
void ResourceManager::Fetch(const std::string& url, std::function<void(WebRequest&)> done) {
    auto request = WebRequest::Get(url);
    request->timeout = Settings.CatalogTimeout;
    request->maxBodyBytes = Settings.MaxCatalogBytes;
    if (CertificateHandlerInstance) {
        request->certificateHandler = CertificateHandlerInstance;
        // The handler is shared by all catalog requests; disposing it with the first one would
        // leave the later ones without it.
        request->disposeCertificateHandlerOnDispose = false;
    }
    // Runs last before sending, so the override can replace any of the settings made above.
    if (WebRequestOverride) WebRequestOverride(*request);
    auto operation = request->SendWebRequest();
    if (operation->IsDone()) {
        done(*request);
        return;
    }
    operation->AddCompleted([done = std::move(done)](WebRequestAsyncOperation& op) { done(op.Request()); });
}

// Yields the main catalog's id when the published hash differs from the current one, and an empty
// list when they match or no remote address is set. It downloads only the hash; UpdateCatalogs
// fetches the catalog.
AsyncOperationHandle<std::vector<std::string>> ResourceManager::CheckForCatalogUpdates() {
    using Result = std::vector<std::string>;
    if (Settings.RemoteCatalogUrl.empty()) return Done(Result());
    // Cleared before the request, so a check that fails leaves no old hash for UpdateCatalogs to
    // reuse.
    catalogCheckedAtMs = -1;
    auto op = std::make_shared<AsyncOperation>();
    op->TraceAs("catalog", "CheckForCatalogUpdates");
    // The request callback holds the operation weakly: if nobody keeps the handle, the answer is
    // dropped instead of keeping the operation alive.
    std::weak_ptr<AsyncOperation> weak = op;
    op->waitHook = [] { return false; };
    Fetch(SiblingUrl(".hash"), [this, weak, started = generation](WebRequest& request) {
        auto self = weak.lock();
        if (!self) return;
        // `started` is the generation at the time of the call. A different value now means Reset
        // ran in between, and storing the hash would bring back state it had cleared.
        if (started != generation) {
            self->Complete(Result(), false, ResetError);
            return;
        }
        if (request.Result() != WebRequestResult::Success) {
            self->Complete(Result(), false, request.Error());
            return;
        }
        // Parse also lowercases the digits, so a hash published in capitals still compares equal
        // to the same hash in lower case.
        auto remote = Hash128::Parse(Trimmed(request.Text()));
        if (!remote) {
            self->Complete(Result(), false, "The remote content catalog hash is not valid");
            return;
        }
        Result ids;
        if (*remote != catalogHash) ids.push_back(ContentCatalog::MainCatalogId);
        // The hash and the time belong together: UpdateCatalogs uses the hash only while this time
        // is recent enough.
        checkedRemoteHash = *remote;
        catalogCheckedAtMs = Clock::Current().MonotonicMs();
        self->Complete(ids, true);
    });
    return AsyncOperationHandle<Result>(op);
}

// Fetches the hash, the catalog and the signature one after the other, each from the callback of
// the one before. Only when all checks pass are the cache, the locator list and catalogHash
// changed, so a failure at any step leaves the current catalog in use. Without the main catalog's
// id among `ids` there is nothing to fetch, and the current locators are returned.
AsyncOperationHandle<std::vector<std::shared_ptr<ResourceLocator>>> ResourceManager::UpdateCatalogs(
    std::vector<std::string> ids) {
    using Result = std::vector<std::shared_ptr<ResourceLocator>>;
    bool main = std::find(ids.begin(), ids.end(), ContentCatalog::MainCatalogId) != ids.end();
    if (!main || Settings.RemoteCatalogUrl.empty()) return Done(locators);
    if (Settings.CatalogPublicKey.empty())
        return Failed<Result>("No content catalog public key is set: the remote catalog cannot be verified");
    auto op = std::make_shared<AsyncOperation>();
    op->TraceAs("catalog", "UpdateCatalogs");
    std::weak_ptr<AsyncOperation> weak = op;
    auto fail = [weak](std::string error) {
        if (auto self = weak.lock()) self->Complete(Result(), false, std::move(error));
    };
    // What a Reset forgot is not brought back by a fetch that was under way.
    auto stale = [this, started = generation] { return started != generation; };
    // Continues once the published hash is known. The operation must still be alive here, since
    // weak.lock() is used unchecked: one caller holds `op` itself, the other tests weak.expired()
    // first.
    auto withRemoteHash = [this, weak, fail, stale](const std::string& remote) {
        // The same content is loaded already, so the operation succeeds with the current locators
        // and downloads nothing more.
        if (remote == catalogHash && !locators.empty()) {
            weak.lock()->Complete(locators, true);
            return;
        }
        Fetch(TransformText(Settings.RemoteCatalogUrl),
              [this, weak, fail, stale, hash = remote](WebRequest& jsonRequest) {
                  // Each callback repeats these two tests because the handle can be dropped, or
                  // Reset called, during any of the requests.
                  if (weak.expired()) return;
                  if (stale()) return fail(ResetError);
                  if (jsonRequest.Result() != WebRequestResult::Success) return fail(jsonRequest.Error());
                  std::string json = jsonRequest.Text();
                  Fetch(SiblingUrl(".sig"), [this, weak, fail, stale, hash, json](WebRequest& sigRequest) {
                      if (weak.expired()) return;
                      if (stale()) return fail(ResetError);
                      if (sigRequest.Result() != WebRequestResult::Success)
                          return fail("The content catalog signature is missing: " + sigRequest.Error());
                      std::string signature = Trimmed(sigRequest.Text());
                      // Checked on the downloaded bytes before they are parsed, so text without a
                      // valid signature does not reach ParseCatalog.
                      if (!ContentCatalog::VerifySignature(Bytes(json), signature, Settings.CatalogPublicKey))
                          return fail("The content catalog signature does not verify");
                      // A signature alone would also accept an older signed catalog. The three
                      // requests can straddle a new publication, and this makes sure the catalog
                      // is the one the hash announced, which is then stored as catalogHash.
                      if (WebRequest::ContentHash(Bytes(json).data(), json.size()) != hash)
                          return fail("The content catalog does not match its published hash");
                      std::shared_ptr<ResourceLocator> locator;
                      try {
                          locator = ParseCatalog(json);
                          locator->SignatureVerified = true;
                      } catch (const std::exception& e) {
                          return fail(e.what());
                      }
                      // Comes after parsing, so a signed catalog this client cannot read does not
                      // overwrite a usable cached one.
                      CacheCatalog(json, signature, hash);
                      // Drops the catalog with the same id and puts the new one at the front,
                      // where Locate asks it first.
                      std::erase_if(locators,
                                    [&](const auto& l) { return l->LocatorId() == locator->LocatorId(); });
                      locators.insert(locators.begin(), locator);
                      catalogHash = hash;
                      weak.lock()->Complete(Result{locator}, true);
                  });
              });
    };
    // A check a moment ago received the remote hash: asking again would only cost a round trip.
    if (catalogCheckedAtMs >= 0 && Clock::Current().MonotonicMs() - catalogCheckedAtMs < CatalogCheckReuseMs) {
        // This may complete the operation before the handle is returned; the local `op` keeps it
        // alive meanwhile.
        withRemoteHash(checkedRemoteHash);
        return AsyncOperationHandle<Result>(op);
    }
    Fetch(SiblingUrl(".hash"), [weak, fail, stale, withRemoteHash](WebRequest& hashRequest) {
        if (weak.expired()) return;
        if (stale()) return fail(ResetError);
        if (hashRequest.Result() != WebRequestResult::Success) return fail(hashRequest.Error());
        auto remote = Hash128::Parse(Trimmed(hashRequest.Text()));
        if (!remote) return fail("The remote content catalog hash is not valid");
        withRemoteHash(*remote);
    });
    return AsyncOperationHandle<Result>(op);
}

// The first catalog with a match answers alone; matches are not merged, so an earlier catalog
// hides the same key in later ones.
std::vector<ResourceLocationPtr> ResourceManager::Locate(const std::string& key,
                                                         const std::string& type) const {
    for (const auto& locator : locators) {
        auto found = locator->Locate(key, type);
        if (!found.empty()) return found;
    }
    return {};
}

// Returns an empty string when the content is in order, else the reason it is not. It requires a
// signed catalog, at least one bundle, and a well-formed hash for each bundle. It looks only at
// what the catalog says and does not read the bundles' bytes.
std::string ResourceManager::VerifiedContentProblem(const std::string& key, const std::string& type) const {
    for (const auto& locator : locators) {
        auto found = locator->Locate(key, type);
        // Other kinds of location under the same key, such as the bundle itself, say nothing about
        // a bundled asset and are left out.
        std::erase_if(found, [](const auto& l) { return l->ProviderId != BundledAssetProviderId; });
        if (found.empty()) continue;
        // The location a load of the key uses.
        const ResourceLocationPtr& location = found.front();
        if (!locator->SignatureVerified)
            return fmt::format("{} is listed by the catalog {}, which is not a verified signed catalog", key,
                               locator->LocatorId());
        size_t bundles = 0;
        for (const auto& dependency : location->Dependencies) {
            // Only dependencies with an options record count as bundles. Two of them with valid
            // hashes give a count of 2 and no problem; none at all is reported below.
            if (!dependency || !dependency->Data) continue;
            ++bundles;
            if (!Hash128::IsValid(dependency->Data->Hash))
                return fmt::format("{} lies in the bundle {}, which has no valid hash to check it against",
                                   key, dependency->PrimaryKey);
        }
        if (bundles == 0) return fmt::format("{} does not lie in a bundle", key);
        return {};
    }
    return fmt::format("no catalog lists {}", key);
}

// The lookup is done at once, and a key without matches gives success with an empty list, not a
// failure.
AsyncOperationHandle<std::vector<ResourceLocationPtr>> ResourceManager::LoadResourceLocationsAsync(
    const std::string& key, const std::string& type) {
    return Done(Locate(key, type));
}

// Gives out one shared operation per provider and transformed id and counts its users. Two assets
// that depend on the same bundle cause one Provide call and leave the count at 2. Each successful
// call has to be matched by one ReleaseResource.
std::shared_ptr<AsyncOperation> ResourceManager::ProvideResource(const ResourceLocationPtr& location) {
    std::string key = location->ProviderId + "|" + TransformInternalId(*location);
    if (auto it = provided.find(key); it != provided.end()) {
        ++it->second.references;
        return it->second.operation;
    }
    auto op = std::make_shared<AsyncOperation>();
    auto provider = GetResourceProvider(location->ProviderId);
    if (!provider) {
        // This failure is returned without an entry in `provided`, so there is no reference to
        // give back and a later request looks for a provider again.
        op->Complete(std::any(), false,
                     fmt::format("Unable to find a provider \"{}\" for location {}", location->ProviderId,
                                 location->PrimaryKey));
        return op;
    }
    // Stored before Provide is called: a provider may finish at once, and the failure callback
    // below needs to find the entry to remove it.
    provided[key] = Provided{location, provider, op, 1};
    op->TraceAs("bundle", "Provide", location->PrimaryKey);
    // A failed provide is forgotten at once, so that the next request tries again.
    op->Completed([this, key](AsyncOperation& done) {
        if (done.Status() != AsyncOperationStatus::Failed) return;
        auto it = provided.find(key);
        // Compares the operation as well as the key, because by then the key may belong to a newer
        // attempt.
        if (it != provided.end() && it->second.operation.get() == &done) provided.erase(it);
    });
    provider->Provide(ProvideHandle(op, location, this));
    return op;
}

// Gives back one reference and releases the resource with the last: from 2 the first call leaves 1
// and returns, the second reaches 0. Operations not in the map, such as failed ones or those Reset
// let go, are ignored.
void ResourceManager::ReleaseResource(const std::shared_ptr<AsyncOperation>& operation) {
    for (auto it = provided.begin(); it != provided.end(); ++it) {
        if (it->second.operation != operation) continue;
        if (--it->second.references > 0) return;
        // The entry leaves the map before the provider is called, so a request made during the
        // release starts anew instead of sharing a resource that is going away.
        Provided entry = std::move(it->second);
        provided.erase(it);
        entry.provider->Release(entry.location, entry.operation->Result());
        return;
    }
}

// Provides all dependencies, waits until each has finished, then reads the entry from the first
// bundle that holds it. The bundles stay referenced while the returned operation is in use; on
// failure they are given back right away.
std::shared_ptr<AsyncOperation> ResourceManager::LoadFromBundles(const ResourceLocationPtr& location,
                                                                 bool scene) {
    auto op = std::make_shared<AsyncOperation>();
    auto deps = std::make_shared<std::vector<std::shared_ptr<AsyncOperation>>>();
    for (const auto& dependency : location->Dependencies)
        deps->push_back(ProvideResource(dependency));
    // Moves the list out before releasing, so every reference is returned once: when a failed load
    // has already called this, the later releaseHook finds an empty list.
    auto releaseDeps = [this, deps] {
        auto held = std::move(*deps);
        deps->clear();
        for (const auto& dep : held)
            ReleaseResource(dep);
    };
    op->releaseHook = releaseDeps;
    // The plain average of the dependencies, whatever their sizes: 0.5 and 1.0 give 0.75. The
    // empty case avoids a division by zero.
    op->percentHook = [deps] {
        if (deps->empty()) return 0.0f;
        float sum = 0;
        for (const auto& dep : *deps)
            sum += dep->PercentComplete();
        return sum / float(deps->size());
    };
    // The operation owns this hook, so the hook points back weakly; a strong pointer would be a
    // cycle that keeps both alive.
    op->downloadStatusHook = [deps, op = std::weak_ptr<AsyncOperation>(op)] {
        DownloadStatus total;
        for (const auto& dep : *deps) {
            auto s = dep->GetDownloadStatus();
            total.TotalBytes += s.TotalBytes;
            total.DownloadedBytes += s.DownloadedBytes;
        }
        auto self = op.lock();
        total.IsDone = self && self->IsDone();
        return total;
    };
    op->waitHook = [deps, weak = std::weak_ptr<AsyncOperation>(op)] {
        // Loops over a copy because the last dependency to finish can run `finish`, which may
        // empty the shared list in the middle of this loop.
        for (const auto& dep : std::vector(*deps))
            dep->WaitForCompletion();
        auto self = weak.lock();
        return self && self->IsDone();
    };
    std::weak_ptr<AsyncOperation> weak = op;
    // Called once for each dependency that finishes. All calls but the last find one still running
    // and return; the IsDone test stops any further call from completing the operation twice.
    auto finish = [this, weak, deps, location, scene, releaseDeps] {
        auto self = weak.lock();
        if (!self || self->IsDone()) return;
        for (const auto& dep : *deps) {
            if (!dep->IsDone()) return;
        }
        for (const auto& dep : *deps) {
            if (dep->Status() == AsyncOperationStatus::Failed) {
                // Copied before the release, which may drop the last pointer to the failed
                // dependency and its error text with it.
                std::string error = dep->Error();
                releaseDeps();
                self->Complete(std::any(), false, std::move(error));
                return;
            }
        }
        std::string id = TransformInternalId(*location);
        // A bundle that was provided but does not open says why the asset is missing.
        std::string unopened;
        for (size_t i = 0; i < deps->size(); ++i) {
            const auto& dep = (*deps)[i];
            // The pointer form of any_cast gives null instead of throwing when the dependency's
            // result is something other than a bundle.
            const auto* resource = std::any_cast<std::shared_ptr<IAssetBundleResource>>(&dep->Result());
            if (!resource || !*resource) continue;
            auto bundle = (*resource)->GetAssetBundle();
            if (!bundle || bundle->IsUnloaded()) {
                if (unopened.empty() && i < location->Dependencies.size())
                    unopened = location->Dependencies[i]->PrimaryKey;
                continue;
            }
            const BundleEntry* entry = bundle->Find(id);
            if (!entry) continue;
            try {
                if (scene) {
                    // A key that leads to a plain asset does not load as a scene; the search goes
                    // on in the remaining bundles.
                    if (entry->Kind != BundleAssetKind::Scene) continue;
                    // The scene is named after its id without folder and extension:
                    // "Scenes/Level1.unity" gives "Level1".
                    std::string name = std::filesystem::path(id).stem().string();
                    self->Complete(
                        SceneInstance{std::make_shared<SceneAsset>(name, id, bundle->ReadText(id))}, true);
                } else {
                    // Declared as a pointer to Asset on purpose: any_cast matches the exact type,
                    // and LoadAssetAsync would not find a result stored as a TextAsset pointer.
                    std::shared_ptr<Asset> asset = std::make_shared<TextAsset>(id, bundle->ReadBytes(id));
                    self->Complete(asset, true);
                }
            } catch (const std::exception& e) {
                releaseDeps();
                self->Complete(std::any(), false, e.what());
            }
            return;
        }
        releaseDeps();
        std::string why = fmt::format("Unable to load asset of type {} from location {}.",
                                      location->ResourceType, location->PrimaryKey);
        if (!unopened.empty())
            why += fmt::format(
                " The bundle {} could not be opened: its bytes are not a bundle (a wrong "
                "cipher setting, or damaged bytes).",
                unopened);
        self->Complete(std::any(), false, std::move(why));
    };
    // A copy again, since a callback that runs during registration may empty the list.
    for (const auto& dep : std::vector(*deps))
        dep->Completed([finish](AsyncOperation&) { finish(); });
    // With no dependencies no callback would ever come, and the operation would stay unfinished.
    if (deps->empty()) finish();
    return op;
}

// Loads the first bundled-asset location for the key. A missing key gives a failed handle instead
// of an exception.
AsyncOperationHandle<std::shared_ptr<Asset>> ResourceManager::LoadAssetAsync(const std::string& key,
                                                                             const std::string& type) {
    auto found = Locate(key, type);
    std::erase_if(found, [](const auto& l) { return l->ProviderId != BundledAssetProviderId; });
    if (found.empty()) {
        return Failed<std::shared_ptr<Asset>>(fmt::format(
            "Exception of type 'InvalidKeyException' was thrown. No Location found for Key={}", key));
    }
    auto op = LoadFromBundles(found.front(), false);
    op->TraceAs("catalog", "LoadAssetAsync", key);
    // Remembers which operation produced the asset, so that Release can be called with the asset
    // alone. The list holds the operation, which keeps the bundles referenced until then; a failed
    // load has no asset and is not recorded.
    op->Completed([this](AsyncOperation& done) {
        if (const auto* asset = std::any_cast<std::shared_ptr<Asset>>(&done.Result()); asset && *asset)
            assetLoads.emplace_back(*asset, done.shared_from_this());
    });
    return AsyncOperationHandle<std::shared_ptr<Asset>>(op);
}

// Releases the latest recorded load of this asset. Returns false for null and for assets that are
// not recorded, including those whose operation was already released through its handle.
bool ResourceManager::Release(const std::shared_ptr<Asset>& asset) {
    if (!asset) return false;
    std::erase_if(assetLoads, [](const auto& e) { return e.second->IsReleased(); });
    for (auto it = assetLoads.rbegin(); it != assetLoads.rend(); ++it) {
        if (it->first.lock() != asset) continue;
        auto op = it->second;
        // Converts the reverse iterator to the forward one erase needs. base() points one element
        // further on, hence the std::next: for the last element, rbegin().base() is end(), while
        // std::next(rbegin()).base() is that element.
        assetLoads.erase(std::next(it).base());
        op->Release();
        return true;
    }
    return false;
}

// Collects the bundles behind the keys, each once and in the order first met; two assets in
// "ui.bundle" yield it a single time. One level of dependencies is enough, because a catalog's
// dependencies have none of their own.
std::vector<ResourceLocationPtr> ResourceManager::BundlesOf(const std::vector<std::string>& keys) const {
    std::vector<ResourceLocationPtr> bundles;
    std::set<const ResourceLocation*> seen;
    auto add = [&](const ResourceLocationPtr& location) {
        if (location->Data && seen.insert(location.get()).second) bundles.push_back(location);
    };
    for (const auto& key : keys) {
        for (const auto& location : Locate(key)) {
            add(location);
            for (const auto& dep : location->Dependencies)
                add(dep);
        }
    }
    return bundles;
}

// Adds up the bytes still to fetch. Of two bundles of 4096 and 1000 bytes, with the second already
// cached under the base options record, the total is 4096.
AsyncOperationHandle<int64_t> ResourceManager::GetDownloadSizeAsync(const std::vector<std::string>& keys) {
    TraceSpan traced("catalog", "GetDownloadSizeAsync");
    int64_t total = 0;
    for (const auto& bundle : BundlesOf(keys)) {
        // A bundle no provider of this client can load could never be downloaded: say so now.
        if (!GetResourceProvider(bundle->ProviderId)) {
            return Failed<int64_t>(fmt::format("Unable to find a provider \"{}\" for location {}",
                                               bundle->ProviderId, bundle->PrimaryKey));
        }
        total += bundle->Data->ComputeSize(*bundle, this);
    }
    return Done(total);
}

// Provides every bundle behind the keys without reading any asset. An empty set of bundles
// succeeds at once.
AsyncOperationHandle<bool> ResourceManager::DownloadDependenciesAsync(const std::vector<std::string>& keys,
                                                                      MergeMode) {
    auto holder = std::make_shared<ResourceLocation>();
    holder->PrimaryKey = "DownloadDependencies";
    holder->Dependencies = BundlesOf(keys);
    // The bundles are held (and so stay opened) until the handle is released.
    auto op = std::make_shared<AsyncOperation>();
    op->TraceAs("catalog", "DownloadDependenciesAsync");
    auto deps = std::make_shared<std::vector<std::shared_ptr<AsyncOperation>>>();
    for (const auto& dependency : holder->Dependencies)
        deps->push_back(ProvideResource(dependency));
    op->releaseHook = [this, deps] {
        auto held = std::move(*deps);
        deps->clear();
        for (const auto& dep : held)
            ReleaseResource(dep);
    };
    op->downloadStatusHook = [deps, weak = std::weak_ptr<AsyncOperation>(op)] {
        DownloadStatus total;
        for (const auto& dep : *deps) {
            auto s = dep->GetDownloadStatus();
            total.TotalBytes += s.TotalBytes;
            total.DownloadedBytes += s.DownloadedBytes;
        }
        auto self = weak.lock();
        total.IsDone = self && self->IsDone();
        return total;
    };
    // Measured in bytes through the download status, so a large bundle weighs more than a small
    // one, unlike the plain average in LoadFromBundles.
    op->percentHook = [op = std::weak_ptr<AsyncOperation>(op)] {
        auto self = op.lock();
        return self ? self->GetDownloadStatus().Percent() : 0.0f;
    };
    op->waitHook = [deps, weak = std::weak_ptr<AsyncOperation>(op)] {
        for (const auto& dep : std::vector(*deps))
            dep->WaitForCompletion();
        auto self = weak.lock();
        return self && self->IsDone();
    };
    auto finish = [weak = std::weak_ptr<AsyncOperation>(op), deps] {
        auto self = weak.lock();
        if (!self || self->IsDone()) return;
        for (const auto& dep : *deps) {
            if (!dep->IsDone()) return;
        }
        std::string error;
        for (const auto& dep : *deps) {
            if (dep->Status() == AsyncOperationStatus::Failed) {
                // Only the first error is reported, but the loop goes on so that the bundles that
                // did arrive are still opened.
                if (error.empty()) error = dep->Error();
                continue;
            }
            // Opening the bundle once is what puts a downloaded enciphered bundle into its cache.
            if (const auto* resource = std::any_cast<std::shared_ptr<IAssetBundleResource>>(&dep->Result());
                resource && *resource)
                (*resource)->GetAssetBundle();
        }
        // Success is the result as well as the status. After a failure the bundles that loaded
        // stay referenced until the handle is released; the failed ones were already forgotten by
        // ProvideResource.
        self->Complete(error.empty(), error.empty(), error);
    };
    for (const auto& dep : std::vector(*deps))
        dep->Completed([finish](AsyncOperation&) { finish(); });
    if (deps->empty()) finish();
    return AsyncOperationHandle<bool>(op);
}

// Loads a scene and, in Single mode, lets go of the others only after the new one has loaded. With
// A and B loaded, a Single load of C leaves only C; if C fails, A and B stay. A bundle shared by
// old and new scenes keeps a reference throughout and is not closed in between.
AsyncOperationHandle<SceneInstance> ResourceManager::LoadSceneAsync(const std::string& key,
                                                                    LoadSceneMode mode, bool, int) {
    auto found = Locate(key, "Scene");
    if (found.empty()) {
        return Failed<SceneInstance>(fmt::format(
            "Exception of type 'InvalidKeyException' was thrown. No Location found for Key={}", key));
    }
    auto op = LoadFromBundles(found.front(), true);
    op->Completed([this, mode, weak = std::weak_ptr<AsyncOperation>(op)](AsyncOperation& done) {
        const auto* instance = std::any_cast<SceneInstance>(&done.Result());
        if (!instance || !instance->Scene) return;
        if (mode == LoadSceneMode::Single) {
            // Emptied before the releases, so that code they trigger does not change the list
            // while it is being walked.
            auto others = std::move(loadedScenes);
            loadedScenes.clear();
            for (auto& [scene, sceneOp] : others) {
                scene->SetLoaded(false);
                sceneOp->Release();
            }
        }
        // Holding the operation here keeps the scene's bundles referenced until it is unloaded or
        // replaced.
        if (auto self = weak.lock()) loadedScenes.emplace_back(instance->Scene, self);
    });
    return AsyncOperationHandle<SceneInstance>(op);
}

// Marks the scene unloaded, then releases its bundles. The handle is finished on return.
AsyncOperationHandle<SceneInstance> ResourceManager::UnloadSceneAsync(const SceneInstance& instance) {
    for (auto it = loadedScenes.begin(); it != loadedScenes.end(); ++it) {
        if (it->first != instance.Scene) continue;
        // A copy, because erase destroys the element and the operation is still needed for its
        // release.
        auto entry = *it;
        loadedScenes.erase(it);
        entry.first->SetLoaded(false);
        entry.second->Release();
        return Done(instance);
    }
    // A scene that is not in the list, for example one unloaded before, is only marked, so a
    // second unload also succeeds.
    if (instance.Scene) instance.Scene->SetLoaded(false);
    return Done(instance);
}

// Drops all loaded content, catalogs and settings. Provider resolvers and options types stay
// registered, so InitializeAsync can follow without adding them again.
void ResourceManager::Reset() {
    // Raised first, so that every catalog request started earlier counts as outdated from here on.
    ++generation;
    for (auto& [scene, op] : std::exchange(loadedScenes, {}))
        op->Release();
    // Releases each resource once, whatever its reference count. As the map is empty by then, the
    // asset operations released afterwards find no entry in ReleaseResource and cannot release a
    // bundle a second time.
    auto held = std::move(provided);
    provided.clear();
    for (auto& [key, entry] : held)
        entry.provider->Release(entry.location, entry.operation->Result());
    for (auto& [asset, op] : std::exchange(assetLoads, {}))
        op->Release();
    locators.clear();
    catalogHash.clear();
    catalogCheckedAtMs = -1;
    placeholders.clear();
    providers.clear();
    receivers.clear();
    Settings = ContentSettings();
    InternalIdTransformFunc = nullptr;
    CertificateHandlerInstance = nullptr;
    WebRequestOverride = nullptr;
}

}  // namespace Engine
