/*
 * Normalises bundle hashes, works out download sizes and indexes a catalog's locations by key.
 * ResourceLocator::Add fills the location list, the key list and the map together, and Locate
 * reads the map.
 */
#include "engine/catalog/ResourceLocation.h"

#include "engine/catalog/BundleCache.h"
#include "engine/catalog/ResourceManager.h"

namespace Engine {

std::optional<std::string> Hash128::Parse(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    std::string lower(text);
    for (char& c : lower) {
        // Folding comes before the test, so 'A' passes as 'a' while 'G' is refused.
        if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return lower;
}

int64_t AssetBundleRequestOptions::ComputeSize(const ResourceLocation& location,
                                               ResourceManager* manager) const {
    std::string id = manager ? manager->TransformInternalId(location) : location.InternalId;
    // Tested on the transformed id, since one that starts with a placeholder does not yet show
    // that it is a URL.
    if (!id.starts_with("http")) return 0;
    if (Hash128::IsValid(Hash) && BundleCache::Instance().IsVersionCached(BundleName, Hash)) return 0;
    return BundleSize;
}

void ResourceLocator::Add(const ResourceLocationPtr& location) {
    locations.push_back(location);
    for (const auto& key : location->Keys) {
        // An existing entry is left alone, so a label shared by two locations is listed once and
        // collects both.
        auto [it, inserted] = byKey.try_emplace(key);
        if (inserted) keys.push_back(key);
        it->second.push_back(location);
    }
}

std::vector<ResourceLocationPtr> ResourceLocator::Locate(std::string_view key, std::string_view type) const {
    std::vector<ResourceLocationPtr> found;
    auto it = byKey.find(key);
    if (it == byKey.end()) return found;
    for (const auto& location : it->second) {
        if (type.empty() || type == "Object" || location->ResourceType == type) found.push_back(location);
    }
    return found;
}

}  // namespace Engine
