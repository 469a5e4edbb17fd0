/*
 * Fills the module's type list and teaches a resource manager to build providers from it. The
 * resolver walks the module's types on each request, so a provider class left out of the
 * registration cannot be found by its id.
 */
#include "content/LarkAddressableTypes.h"

#include "codemodules/ResidentModules.h"
#include "content/AESStreamProcessor.h"
#include "content/AESStreamProcessorWithSeek.h"
#include "content/LarkAAEncrypt_AssetBundleProvider.h"
#include "content/LarkAA_AssetBundleRequestOptions.h"
#include "content/LarkAddressablesConfig.h"
#include "engine/catalog/ResourceManager.h"

namespace Lark {

void RegisterLarkAddressableTypes(ET::ModuleBuilder& types) {
    // bundle ciphers
    types.Add<AESStreamProcessor>();
    types.Add<AESStreamProcessorWithSeek>();
    // bundle providers
    types.Add<LarkAAEncrypt_AssetBundleProvider>();
    types.Add<LarkAAEncrypt_AssetBundleProvider_AES>();
    types.Add<LarkAAEncrypt_AssetBundleProvider_AESWithSeek>();
    // settings asset
    types.Add<LarkAddressablesConfig>();
}

void InstallLarkContent(Engine::ResourceManager& manager) {
    manager.AddOptionsType("Lark.LarkAA_AssetBundleRequestOptions",
                           [] { return std::make_shared<LarkAA_AssetBundleRequestOptions>(); });
    // The id must equal a listed type's full name exactly. An unknown id gives null, and so does a
    // listed type that is not a provider, such as LarkAddressablesConfig.
    manager.AddProviderResolver(
        [](const std::string& providerId) -> std::shared_ptr<Engine::IResourceProvider> {
            for (const ET::Type* type : ET::ResidentModules::LarkAddressableRuntime().GetTypes()) {
                if (type->FullName() != providerId) continue;
                ET::Ref<ET::Object> instance = type->CreateInstance();
                auto* provider = dynamic_cast<LarkAAEncrypt_AssetBundleProvider*>(instance.get());
                if (!provider) return nullptr;
                // The shared owner keeps the object's own reference until the manager lets go.
                provider->AddRef();
                // The deleter gives back the reference taken above instead of deleting, since the
                // object is reference counted. It casts down to the provider class first because
                // that class is what links the interface to ET::Object.
                return std::shared_ptr<Engine::IResourceProvider>(provider, [](Engine::IResourceProvider* p) {
                    static_cast<ET::Object*>(static_cast<LarkAAEncrypt_AssetBundleProvider*>(p))->Release();
                });
            }
            return nullptr;
        });
}

}  // namespace Lark
