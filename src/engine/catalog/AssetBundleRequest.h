#pragma once
// The engine's bundle requests: a web request whose download handler opens the bundle when the
// download completes (DownloadHandlerAssetBundle), optionally tied to a version of the bundle cache
// (served from the cached file when present, stored there when downloaded), and the asynchronous
// open of a bundle from a file or a stream (AssetBundleCreateRequest; opening is quick and done when
// the request is made, so it is done at once).
//
// Main thread only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/bundle/AssetBundle.h"
#include "engine/web/WebRequest.h"

namespace Engine {

// Keeps the body in memory and opens the bundle from it when the download completes.
class DownloadHandlerAssetBundle final : public DownloadHandler {
public:
    DownloadHandlerAssetBundle(uint32_t crc, std::string bundleName, std::string hash, bool fromCache)
        : crc(crc), bundleName(std::move(bundleName)), hash(std::move(hash)), fromCache(fromCache) {}

    bool ReceiveData(const uint8_t* data, size_t size) override;
    bool CompleteContent() override;
    [[nodiscard]] std::string Error() const override { return error; }
    // The bundle opened from the download; null until done.
    [[nodiscard]] const std::shared_ptr<AssetBundle>& assetBundle() const noexcept { return bundle; }

private:
    uint32_t crc;
    std::string bundleName;
    std::string hash;
    bool fromCache;
    std::vector<uint8_t> bytes;
    std::shared_ptr<AssetBundle> bundle;
    std::string error;
};

struct AssetBundleWebRequest {
    // A bundle request for `url`, checked against `crc` (0: no check).
    [[nodiscard]] static std::shared_ptr<WebRequest> Get(const std::string& url, uint32_t crc);
    // A request tied to the cache version (bundleName, hash): read from the cached file when the
    // version is there, else downloaded, checked against the hash and stored.
    [[nodiscard]] static std::shared_ptr<WebRequest> Get(const std::string& url,
                                                         const std::string& bundleName,
                                                         const std::string& hash, uint32_t crc);
};

class AssetBundleCreateRequest {
public:
    [[nodiscard]] static std::shared_ptr<AssetBundleCreateRequest> LoadFromFileAsync(
        const std::filesystem::path& path, uint32_t crc);
    [[nodiscard]] static std::shared_ptr<AssetBundleCreateRequest> LoadFromStreamAsync(
        std::shared_ptr<Stream> stream, uint32_t crc);
    [[nodiscard]] bool IsDone() const noexcept { return true; }
    [[nodiscard]] float Progress() const noexcept { return 1.0f; }
    // Null when the bundle could not be opened (the reason in Error()).
    [[nodiscard]] const std::shared_ptr<AssetBundle>& assetBundle() const noexcept { return bundle; }
    [[nodiscard]] const std::string& Error() const noexcept { return error; }

private:
    std::shared_ptr<AssetBundle> bundle;
    std::string error;
};

}  // namespace Engine
