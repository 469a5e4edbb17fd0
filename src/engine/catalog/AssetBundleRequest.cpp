/*
 * Turns downloaded or local bytes into open bundles. For a download, the handler gathers the body
 * piece by piece, stores it in the cache if it belongs to a version, and then opens the bundle
 * from memory. The versioned request decides up front whether the cached file or the network
 * serves it. Failures to open end up as a null bundle with an error text.
 */
#include "engine/catalog/AssetBundleRequest.h"

#include "engine/catalog/BundleCache.h"
#include "engine/catalog/ResourceLocation.h"
#include "engine/stream/MemoryStream.h"

namespace Engine {

bool DownloadHandlerAssetBundle::ReceiveData(const uint8_t* data, size_t size) {
    bytes.insert(bytes.end(), data, data + size);
    return true;
}

bool DownloadHandlerAssetBundle::CompleteContent() {
    // Storing comes before the move below, which gives the body away to the stream. A body that
    // came from the cache is not stored again.
    if (!fromCache && !hash.empty()) BundleCache::Instance().Store(bundleName, hash, bytes);
    auto stream = std::make_shared<MemoryStream>(std::move(bytes), false);
    bytes.clear();
    bundle = AssetBundle::TryLoadFromStream(stream, crc, &error);
    return bundle != nullptr;
}

std::shared_ptr<WebRequest> AssetBundleWebRequest::Get(const std::string& url, uint32_t crc) {
    auto request = WebRequest::Get(url);
    request->downloadHandler = std::make_shared<DownloadHandlerAssetBundle>(crc, "", "", false);
    return request;
}

std::shared_ptr<WebRequest> AssetBundleWebRequest::Get(const std::string& url, const std::string& bundleName,
                                                       const std::string& hash, uint32_t crc) {
    auto& cache = BundleCache::Instance();
    auto cached = cache.PathOf(bundleName, hash);
    bool fromCache = cached && cache.IsVersionCached(bundleName, hash);
    auto request = WebRequest::Get(fromCache ? "file://" + cached->string() : url);
    // Without a cache path the handler gets an empty hash, which turns off storing; the download
    // itself still goes ahead.
    request->downloadHandler = std::make_shared<DownloadHandlerAssetBundle>(
        crc, bundleName, cached ? hash : std::string(), fromCache);
    if (cached) request->expectedContentHash = *Hash128::Parse(hash);
    return request;
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundleCreateRequest::LoadFromFileAsync(
    const std::filesystem::path& path, uint32_t crc) {
    auto request = std::make_shared<AssetBundleCreateRequest>();
    // The open has finished, well or badly, before the request is returned.
    request->bundle = AssetBundle::TryLoadFromFile(path, crc, &request->error);
    return request;
}

std::shared_ptr<AssetBundleCreateRequest> AssetBundleCreateRequest::LoadFromStreamAsync(
    std::shared_ptr<Stream> stream, uint32_t crc) {
    auto request = std::make_shared<AssetBundleCreateRequest>();
    request->bundle = AssetBundle::TryLoadFromStream(std::move(stream), crc, &request->error);
    return request;
}

}  // namespace Engine
