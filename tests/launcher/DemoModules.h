#pragma once
// Test helper: the demo game's code modules as the build made them.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ET::Tests {

inline std::filesystem::path DemoModulePath(const std::string& name) {
    return std::filesystem::path(TESSEL_DEMO_MODULE_DIR) / (name + ".so");
}

inline std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ET::Tests
