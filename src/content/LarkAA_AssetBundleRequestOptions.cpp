/*
 * Works out how many bytes of a bundle still have to be fetched; the answer is 0 or the whole
 * BundleSize, never a part. An address that does not start with "http" costs nothing. For the
 * others the enciphered cache is asked first, if the provider has a cipher, and then the engine's
 * bundle cache.
 */
#include "content/LarkAA_AssetBundleRequestOptions.h"

#include "content/EncryptedBundleCache.h"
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
    // Without a manager the provider stays null and the enciphered cache is not consulted.
    if (resourceManager)
        provider = std::dynamic_pointer_cast<LarkAAEncrypt_AssetBundleProvider>(
            resourceManager->GetResourceProvider(location.ProviderId));
    // A cache file counts as downloaded only while its bytes match the hash that names it.
    if (provider && provider->DataStreamProcessor && hashValid &&
        EncryptedBundleCache::HoldsValid(LarkAA_AssetBundleResource::GetEncryptedAssetLocalPath(id, this),
                                         Hash))
        return 0;
    // Without a valid hash no cached version can be looked up, so the full size counts.
    if (!hashValid) return BundleSize;
    return Engine::BundleCache::Instance().IsVersionCached(BundleName, Hash) ? 0 : BundleSize;
}

}  // namespace Lark
