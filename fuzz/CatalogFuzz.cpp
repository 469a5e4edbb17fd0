// Fuzzes the content catalog reader with text from outside: whatever the input, parsing either
// refuses it with CatalogFormatException or yields a locator whose every key resolves to locations
// with dependencies that have none of their own (no cycles). The signature check must refuse the
// input as a signature of itself without crashing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/catalog/ContentCatalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static const std::string publicKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    if (Engine::ContentCatalog::VerifySignature({data, size}, text, publicKey)) __builtin_trap();
    std::shared_ptr<Engine::ResourceLocator> locator;
    try {
        locator = Engine::ContentCatalog::Parse(text, [](const std::string& type) {
            return type.empty() || type == "Lark.LarkAA_AssetBundleRequestOptions"
                       ? std::make_shared<Engine::AssetBundleRequestOptions>()
                       : nullptr;
        });
    } catch (const Engine::CatalogFormatException&) {
        return 0;
    }
    for (const auto& key : locator->Keys()) {
        for (const auto& location : locator->Locate(key)) {
            if (location->Keys.empty() || location->PrimaryKey != location->Keys.front()) __builtin_trap();
            for (const auto& dependency : location->Dependencies) {
                if (!dependency || !dependency->Dependencies.empty()) __builtin_trap();
            }
        }
    }
    return 0;
}
