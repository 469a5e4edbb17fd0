/*
 * Turns table names into content addresses and back, and copies the bytes of the loaded assets out
 * to the caller. The single-table calls treat a missing asset as an error, while the bulk calls
 * skip it. The synchronous bulk load starts from the registered table classes, whereas the
 * asynchronous one takes whatever the group holds and derives each key from the asset's name.
 */
#include "Tessel.ModelView/ConfigLoader.h"

#include <memory>

#include "content/LarkAddressableManager.h"
#include "engine/catalog/Asset.h"
#include "runtime/core/Attributes.h"
#include "runtime/core/Exceptions.h"
#include "runtime/entity/Entity.h"
#include "runtime/event/EventSystem.h"
#include "tables/framework/TableSchema.h"

namespace ET {

namespace {

std::vector<uint8_t> BytesOf(const std::shared_ptr<Engine::TextAsset>& asset, const std::string& configName) {
    if (!asset) throw KeyNotFoundException("the content has no table " + configName);
    return asset->Bytes();
}

}  // namespace

std::string ConfigLoader::AddressOf(const std::string& configName) {
    return std::string(GroupLabel) + "/" + configName + ".bytes";
}

std::string ConfigLoader::ConfigNameOf(const std::string& address) {
    // Without a slash, npos + 1 wraps to 0 and the whole string is kept.
    // "Assets/Bundles/Config/UnitConfigCategory.bytes" ends up as "UnitConfigCategory".
    std::string name = address.substr(address.find_last_of('/') + 1);
    constexpr std::string_view extension = ".bytes";
    if (name.ends_with(extension)) name.resize(name.size() - extension.size());
    return name;
}

void ConfigLoader::GetAllConfigBytes(ConfigBytesMap& output) {
    // Finds only types already added to the event system, so that registration must come first.
    for (const Type* table : EventSystem::Instance().GetTypes(TypeOf<ConfigAttribute>())) {
        const std::string name = table->Name();
        auto asset = Lark::LarkAddressableManager::Load<Engine::TextAsset>(AddressOf(name));
        if (asset) output[name] = asset->Bytes();
    }
}

std::vector<uint8_t> ConfigLoader::GetOneConfigBytes(const std::string& configName) {
    return BytesOf(Lark::LarkAddressableManager::Load<Engine::TextAsset>(AddressOf(configName)), configName);
}

ETTask<> ConfigLoader::GetAllConfigBytesAsync(ConfigBytesMap& output) {
    // Arguments are named, not temporaries of the co_await (GCC 12 destroys those twice).
    std::string label = GroupLabel;
    auto assets = co_await Lark::LarkAddressableManager::LoadAssetsAsyncByGroup<Engine::TextAsset>(label);
    for (const auto& asset : assets) {
        if (asset) output[ConfigNameOf(asset->Name())] = asset->Bytes();
    }
}

// The name is held by reference and read again after the wait for the error text, so the caller
// must keep it alive until the task finishes.
ETTask<std::vector<uint8_t>> ConfigLoader::GetOneConfigBytesAsync(const std::string& configName) {
    const std::string address = AddressOf(configName);
    auto asset = co_await Lark::LarkAddressableManager::LoadAsync<Engine::TextAsset>(address);
    co_return BytesOf(asset, configName);
}

}  // namespace ET
