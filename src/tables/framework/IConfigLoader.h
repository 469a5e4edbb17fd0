#pragma once
// What a table loader implements: it hands over the bytes of the table files. The resident core
// does not implement it; the game code's loader does (in the shipped client the bytes come from
// the content group "Assets/Bundles/Config"). Each table file is delivered under the short name of
// its table class, e.g. "UnitConfigCategory" (see ConfigLoading.h).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "runtime/task/ETTask.h"

namespace ET {

using ConfigBytesMap = std::map<std::string, std::vector<uint8_t>>;

class IConfigLoader {
public:
    virtual ~IConfigLoader() = default;

    // Fills `output` with one entry per table file: name to bytes.
    virtual void GetAllConfigBytes(ConfigBytesMap& output) = 0;
    virtual std::vector<uint8_t> GetOneConfigBytes(const std::string& configName) = 0;
    // Completes when `output` is filled.
    virtual ETTask<> GetAllConfigBytesAsync(ConfigBytesMap& output) = 0;
    virtual ETTask<std::vector<uint8_t>> GetOneConfigBytesAsync(const std::string& configName) = 0;
};

}  // namespace ET
