/*
 * Works out how many bytes a bundle still has to download, counting a bundle already held in
 * either cache as nothing.
 */
#include "content/LarkAA_AssetBundleRequestOptions.h"

#include <system_error>

#include "content/LarkAAEncrypt_AssetBundleProvider.h"
#include "content/LarkAA_AssetBundleResource.h"
#include "engine/catalog/BundleCache.h"
#include "engine/catalog/ResourceManager.h"

namespace Lark {

int64_t LarkAA_AssetBundleRequestOptions::ComputeSize(const Engine::ResourceLocation& location,
                                                      Engine::ResourceManager* resourceManager) const {
    std::string id = resourceManager ? resourceManager->TransformInternalId(location) : location.InternalId;
    if (!id.starts_with("http")) return 0;
    bool hashValid = Engine::Hash128::IsValid(Hash);
    std::shared_ptr<LarkAAEncrypt_AssetBundleProvider> provider;
    if (resourceManager)
        provider = std::dynamic_pointer_cast<LarkAAEncrypt_AssetBundleProvider>(
            resourceManager->GetResourceProvider(location.ProviderId));
    std::error_code ec;
    // The cache file is named by the hash alone, so it is looked up only when the hash is valid;
    // the engine's cache is asked last. A web bundle of 5000 bytes counts 5000 while neither cache
    // holds it, then 0.
    if (provider && provider->DataStreamProcessor && hashValid &&
        std::filesystem::is_regular_file(LarkAA_AssetBundleResource::GetEncryptedAssetLocalPath(id, this),
                                         ec))
        return 0;
    if (!hashValid) return BundleSize;
    return Engine::BundleCache::Instance().IsVersionCached(BundleName, Hash) ? 0 : BundleSize;
}

}  // namespace Lark
