#include "launcher/DeleteHelper.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace ET {

namespace fs = std::filesystem;

void DeleteHelper::DeleteDir(const fs::path& srcPath) {
    std::error_code code;
    auto status = fs::symlink_status(srcPath, code);
    if (status.type() == fs::file_type::not_found) return;
    if (code) throw fs::filesystem_error("Cannot read folder", srcPath, code);
    if (fs::is_symlink(status))
        throw std::runtime_error(fmt::format("Refusing to empty a symbolic link: {}", srcPath.string()));
    if (!fs::is_directory(status))
        throw std::runtime_error(fmt::format("Not a folder: {}", srcPath.string()));

    // The entries are listed first, so removing them does not disturb the iteration.
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(srcPath, code), end; !code && it != end; it.increment(code))
        entries.push_back(it->path());
    if (code) throw fs::filesystem_error("Cannot list folder", srcPath, code);

    std::optional<fs::filesystem_error> first;
    for (const auto& entry : entries) {
        // remove_all removes a symbolic link itself and never descends through one.
        fs::remove_all(entry, code);
        if (code && !first) first.emplace("Cannot delete", entry, code);
    }
    if (first) throw *first;
}

}  // namespace ET
