#pragma once
// This client's bundle provider family, found by the catalog's provider ids (their full type names):
// "Lark.LarkAAEncrypt_AssetBundleProvider" (no cipher), "..._AES" (AESStreamProcessor) and
// "..._AESWithSeek" (AESStreamProcessorWithSeek). Each Provide starts a LarkAA_AssetBundleResource
// with the provider's cipher. Registered in the "LarkAddressable.Runtime" module; main thread only.

#include <any>

#include "content/DataConverterBase.h"
#include "engine/catalog/ResourceProvider.h"
#include "runtime/core/Object.h"

namespace Lark {

class LarkAAEncrypt_AssetBundleProvider : public Engine::AssetBundleProvider, public ET::Object {
public:
    // The cipher, or null for plain bundles.
    ET::Ref<DataConverterBase> DataStreamProcessor;

    // Both bases have a Release: the reference count's, and the provider's.
    using ET::Object::Release;

    bool Initialize(const std::string& id, const std::string& data) override;
    void Provide(const Engine::ProvideHandle& provideHandle) override;
    // Throws ET::ArgumentException "location" for a missing location.
    void Release(const Engine::ResourceLocationPtr& location, const std::any& asset) override;
};

class LarkAAEncrypt_AssetBundleProvider_AES : public LarkAAEncrypt_AssetBundleProvider {};

class LarkAAEncrypt_AssetBundleProvider_AESWithSeek : public LarkAAEncrypt_AssetBundleProvider {};

}  // namespace Lark
