/*
 * Gives each bundle load its own resource object, while all loads of one provider share the cipher
 * that Initialize picks by the provider's runtime type. Provide hands that cipher over, and
 * Release unloads what the load delivered.
 */
#include "content/LarkAAEncrypt_AssetBundleProvider.h"

#include <fmt/format.h>

#include "content/LarkAA_AssetBundleResource.h"
#include "content/LarkAddressablesConfig.h"
#include "engine/log/Debug.h"
#include "runtime/core/Exceptions.h"

namespace Lark {

bool LarkAAEncrypt_AssetBundleProvider::Initialize(const std::string& id, const std::string& data) {
    if (!Engine::AssetBundleProvider::Initialize(id, data)) return false;
    Engine::Debug::Log(GetType().Name() + " Initialized");
    // A null cipher marks plain bundles, so the field stays unset when the type has none.
    if (const ET::Type* cipher = LarkAddressablesConfig::GetEncrypyType(GetType())) {
        ET::Ref<ET::Object> instance = cipher->CreateInstance();
        DataStreamProcessor = ET::Ref<DataConverterBase>(dynamic_cast<DataConverterBase*>(instance.get()));
    }
    return true;
}

void LarkAAEncrypt_AssetBundleProvider::Provide(const Engine::ProvideHandle& provideHandle) {
    auto resource = std::make_shared<LarkAA_AssetBundleResource>();
    // The keep-alive comes before Start, since the callbacks Start registers hold the resource
    // only weakly.
    provideHandle.SetKeepAlive(resource);
    resource->Start(provideHandle, DataStreamProcessor);
}

void LarkAAEncrypt_AssetBundleProvider::Release(const Engine::ResourceLocationPtr& location,
                                                const std::any& asset) {
    if (!location) throw ET::ArgumentException("location");
    // The pointer form of any_cast gives null for an empty or differently typed value, so a failed
    // load reaches the warning instead of throwing.
    const auto* resource = std::any_cast<std::shared_ptr<Engine::IAssetBundleResource>>(&asset);
    if (!resource || !*resource) {
        Engine::Debug::LogWarning(
            fmt::format("Releasing null asset bundle from location {0}.  This is an indication that the "
                        "bundle failed to load.",
                        location->ToString()));
        return;
    }
    if (auto* bundle = dynamic_cast<LarkAA_AssetBundleResource*>(resource->get())) bundle->Unload();
}

}  // namespace Lark
