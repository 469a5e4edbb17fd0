#pragma once
// Empties a folder: every file and every subfolder with its content goes, the folder itself stays.
//
// Symbolic links inside the folder are removed as links; what they point to is never entered or
// deleted. A missing folder is left alone. A path that is a symbolic link, or not a folder, is
// refused (std::runtime_error), so the call never empties a folder elsewhere. When some entry cannot
// be removed the others are still tried, then std::filesystem::filesystem_error names the first
// failure. Main thread only.

#include <filesystem>

namespace ET {

class DeleteHelper {
public:
    static void DeleteDir(const std::filesystem::path& srcPath);
};

}  // namespace ET
