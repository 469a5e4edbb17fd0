#pragma once
// Writes the files that must survive a crash or a full disk (the cached catalog set, the cache of
// enciphered bundles): each file is written whole under a temporary name beside it ("<name>.partial"),
// flushed to the disk and only then renamed over the old file, so the real name always holds either
// the old bytes or the new ones, never a cut-short file. A write that fails removes what it left
// and keeps the old file as it was.
//
//   std::string why = Engine::CacheFiles::Write(folder / "catalog.json", bytes);
//   if (!why.empty()) Debug::LogWarning("Cannot cache the catalog: " + why);
//
// Failures are values: the reason, empty on success. Main thread only (two writers of one file
// would share its temporary).

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/stream/Stream.h"

namespace Engine {

class CacheFiles {
public:
    CacheFiles() = delete;

    struct Entry {
        std::filesystem::path Path;
        std::span<const uint8_t> Bytes;
    };

    // Writes every entry's temporary first and renames them, in order, only when all of them are
    // whole: a failure before the renames leaves every old file in place.
    [[nodiscard]] static std::string WriteAll(const std::vector<Entry>& files);
    [[nodiscard]] static std::string Write(const std::filesystem::path& path, std::span<const uint8_t> bytes);
    // Copies `source` from its position to its end into `path`.
    [[nodiscard]] static std::string Write(const std::filesystem::path& path, Stream& source);

    // The temporary name `path` is written under.
    [[nodiscard]] static std::filesystem::path TemporaryOf(const std::filesystem::path& path);
    // Renames a whole temporary into place; the reason on failure (the temporary is then removed).
    [[nodiscard]] static std::string Commit(const std::filesystem::path& path);
};

}  // namespace Engine
