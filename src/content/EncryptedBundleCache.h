#pragma once
// The check that a file of the "eb" cache still holds what its name promises: the cache file of a
// bundle is named by the bundle's hash (the content hash of its enciphered bytes), so a file whose
// bytes hash to something else was cut short or damaged on the device. Such a file is deleted with
// a warning that names it; the bundle then counts as to download and is fetched again.
//
// Each file is hashed once per process: the answer for a file is remembered with its size,
// modification time and inode, and asked again only when one of those changes. A file this client
// has just written from a verified download is remembered without hashing it again.
//
// Only "eb" files are checked here; local enciphered files (LocalDecrypt) are never deleted.
// Main thread only.

#include <filesystem>
#include <string>

namespace Lark {

class EncryptedBundleCache {
public:
    EncryptedBundleCache() = delete;

    // True when `file` exists and its bytes match `hash` (32 hex digits). A file that exists and
    // does not match is deleted with the warning "The cached bundle {file} does not match its hash
    // {hash}: deleted, it will be downloaded again"; false then, as for a missing file.
    [[nodiscard]] static bool HoldsValid(const std::filesystem::path& file, const std::string& hash);
    // `file` has just been written with bytes that match `hash`.
    static void Remember(const std::filesystem::path& file, const std::string& hash);
    // Forgets every answer (tests, and a fresh start of the content subsystem).
    static void Forget();
};

}  // namespace Lark
