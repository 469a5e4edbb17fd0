/*
 * Holds two lookups that must agree: from the encryption setting to a bundle provider type, and
 * from a provider type to its cipher. A new cipher needs a case in both.
 */
#include "content/LarkAddressablesConfig.h"

#include "content/AESStreamProcessor.h"
#include "content/AESStreamProcessorWithSeek.h"
#include "content/LarkAAEncrypt_AssetBundleProvider.h"

namespace Lark {

const ET::Type& LarkAddressablesConfig::GetMyDefaultAssetBundleProvider() const {
    switch (MyDefaultAssetsEncryptType) {
        case EncrypyType::AESStreamProcessorWithSeek:
            return ET::TypeOf<LarkAAEncrypt_AssetBundleProvider_AESWithSeek>();
        case EncrypyType::AESStreamProcessor:
            return ET::TypeOf<LarkAAEncrypt_AssetBundleProvider_AES>();
        default:
            return ET::TypeOf<LarkAAEncrypt_AssetBundleProvider>();
    }
}

const ET::Type* LarkAddressablesConfig::GetEncrypyType(const ET::Type& assetBundleProviderType) {
    // Types are compared by address, which relies on TypeOf returning the same object each time.
    // Null means the provider has no cipher here, as with the base provider.
    if (&assetBundleProviderType == &ET::TypeOf<LarkAAEncrypt_AssetBundleProvider_AES>())
        return &ET::TypeOf<AESStreamProcessor>();
    if (&assetBundleProviderType == &ET::TypeOf<LarkAAEncrypt_AssetBundleProvider_AESWithSeek>())
        return &ET::TypeOf<AESStreamProcessorWithSeek>();
    return nullptr;
}

}  // namespace Lark
