/*
 * Maps a bundle name and hash to one file under the cache root, and tests, writes and deletes such
 * files. The operations on a version first go through PathOf, so a pair that fails validation
 * touches no file. The root is looked up afresh on each call: changing it redirects later calls
 * and leaves files under the old root where they are.
 */
#include "engine/catalog/BundleCache.h"

#include <fstream>
#include <system_error>

#include "engine/catalog/ResourceLocation.h"
#include "engine/device/Device.h"

namespace Engine {

namespace {

// The name becomes a single folder, so path separators and colons must fail the character test.
// The two dot names are refused separately because their characters would pass it.
bool IsSafeName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

BundleCache& BundleCache::Instance() {
    static BundleCache cache;
    return cache;
}

void BundleCache::SetRoot(std::filesystem::path path) {
    if (path.empty()) {
        root.reset();
    } else {
        root = std::move(path);
    }
}

std::filesystem::path BundleCache::Root() const {
    return root ? *root : Device::PersistentDataPath() / "bundle-cache";
}

std::optional<std::filesystem::path> BundleCache::PathOf(std::string_view bundleName,
                                                         std::string_view hash) const {
    // Parse returns lowercase, so a hash written in either case leads to the same file.
    auto parsed = Hash128::Parse(hash);
    if (!parsed || !IsSafeName(bundleName)) return std::nullopt;
    return Root() / std::string(bundleName) / *parsed;
}

bool BundleCache::IsVersionCached(std::string_view bundleName, std::string_view hash) const {
    auto path = PathOf(bundleName, hash);
    std::error_code ec;
    // With an error code the lookup does not throw; a path that cannot be examined counts as not
    // cached.
    return path && std::filesystem::is_regular_file(*path, ec);
}

bool BundleCache::Store(std::string_view bundleName, std::string_view hash, std::span<const uint8_t> bytes,
                        std::string* error) {
    auto path = PathOf(bundleName, hash);
    if (!path) {
        if (error) *error = "not a cacheable version";
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    // The temporary lies beside its target, so the rename stays within one folder.
    auto temporary = *path;
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        // A failed open, write or final flush all show up in this one test.
        if (!out) {
            std::filesystem::remove(temporary, ec);
            if (error) *error = "cannot write " + temporary.string();
            return false;
        }
    }
    // The rename replaces an existing file, so storing a version again leaves the newer bytes.
    std::filesystem::rename(temporary, *path, ec);
    if (ec) {
        if (error) *error = ec.message();
        return false;
    }
    return true;
}

bool BundleCache::ClearCachedVersion(std::string_view bundleName, std::string_view hash) {
    auto path = PathOf(bundleName, hash);
    std::error_code ec;
    return path && std::filesystem::remove(*path, ec);
}

void BundleCache::ClearOtherCachedVersions(std::string_view bundleName, std::string_view hash) {
    auto keep = PathOf(bundleName, hash);
    // Without a valid version to keep, nothing is deleted.
    if (!keep) return;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(keep->parent_path(), ec)) {
        // Leftover ".part" files differ from the kept path and are removed too.
        if (entry.path() != *keep) std::filesystem::remove(entry.path(), ec);
    }
}

}  // namespace Engine
