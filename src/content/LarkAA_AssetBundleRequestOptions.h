#pragma once
// The bundle options record of this client's bundle providers, as the catalog fills it for each
// bundle (catalog type name "Lark.LarkAA_AssetBundleRequestOptions"). ComputeSize tells the update
// flow how many bytes the bundle still needs: 0 for local bundles, for enciphered bundles already in
// the "eb" cache (while they match their hash) and for versions in the engine's bundle cache.
// Main thread only.

#include "engine/catalog/ResourceLocation.h"

namespace Lark {

class LarkAA_AssetBundleRequestOptions : public Engine::AssetBundleRequestOptions {
public:
    [[nodiscard]] int64_t ComputeSize(const Engine::ResourceLocation& location,
                                      Engine::ResourceManager* resourceManager) const override;
};

}  // namespace Lark
