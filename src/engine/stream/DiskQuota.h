#pragma once
// A stand-in for a full disk. While a quota is set, the files that FileStream writes below its folder
// may grow by at most its byte count in all: the write that reaches the limit writes what still fits
// and then fails with IOException "No space left on device", as a write on a full disk does. Without
// a quota (the default, and what a client runs with) FileStream writes as the disk allows.
//
// It exists so that what a full disk does to caches (cut-short files, a catalog set half replaced)
// can be shown on any machine; the tests set it, nothing in the client does.
//
//   Engine::DiskQuota::Set(cacheFolder, 100);   // 100 more bytes fit below cacheFolder
//   ...                                        // the 101st byte fails
//   Engine::DiskQuota::Clear();                 // the disk is free again
//
// Any thread may call it (FileStream writes on any thread); the check is one atomic load when unset.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace Engine {

class DiskQuota {
public:
    DiskQuota() = delete;

    static void Set(const std::filesystem::path& folder, uint64_t bytes);
    static void Clear();

    // How many of `count` bytes may be written to `file` now (all of them when no quota covers the
    // file); the bytes granted are counted against the quota.
    [[nodiscard]] static size_t Grant(const std::filesystem::path& file, size_t count);
};

}  // namespace Engine
