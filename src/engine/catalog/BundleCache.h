#pragma once
// The engine's cache of downloaded plain bundles, keyed by (bundle name, hash): one file per
// version, <root>/<bundle name>/<hash>. The root is "bundle-cache" in the persistent data folder
// unless set. Only a bundle name made of letters, digits, '.', '_' and '-' (not "." or "..") and a
// valid Hash128 form a version; anything else is never cached, so outside text never becomes a path
// outside the root. Main thread only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Engine {

class BundleCache {
public:
    static BundleCache& Instance();

    void SetRoot(std::filesystem::path root);
    [[nodiscard]] std::filesystem::path Root() const;

    // The file of a version, or nullopt when (name, hash) cannot be a version.
    [[nodiscard]] std::optional<std::filesystem::path> PathOf(std::string_view bundleName,
                                                              std::string_view hash) const;
    [[nodiscard]] bool IsVersionCached(std::string_view bundleName, std::string_view hash) const;
    // Writes the version (through a temporary file, so a crash leaves no partial version). Returns
    // false when it cannot (the reason in `error`).
    bool Store(std::string_view bundleName, std::string_view hash, std::span<const uint8_t> bytes,
               std::string* error = nullptr);
    // Removes one version; true if it was there.
    bool ClearCachedVersion(std::string_view bundleName, std::string_view hash);
    // Removes every version of the bundle except `hash`.
    void ClearOtherCachedVersions(std::string_view bundleName, std::string_view hash);

private:
    std::optional<std::filesystem::path> root;
};

}  // namespace Engine
