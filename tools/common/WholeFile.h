#pragma once
// The tools' output files (table files, configuration documents) are written whole under a temporary
// name and renamed, so a full disk or a crash never leaves a cut-short file where the old one was, and
// a server serving the folder never sends half a file. Throws std::runtime_error with the reason.

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/catalog/CacheFiles.h"

namespace Tessel {

inline void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes) {
    const std::string why = Engine::CacheFiles::Write(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!why.empty()) throw std::runtime_error(why);
}

}  // namespace Tessel
