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
    // In one read: the sanitizer builds of the modules are megabytes, too slow byte by byte.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

}  // namespace ET::Tests
