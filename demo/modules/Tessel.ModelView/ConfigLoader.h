#pragma once
// The demo game's table loader: the bytes of every table file come from the content group
// "Assets/Bundles/Config", one raw asset per table at "Assets/Bundles/Config/<table class>.bytes",
// loaded through the asset manager (and so downloaded, deciphered and cached by the content
// subsystem). Each table's bytes are delivered under its file's name without folder and extension,
// the short name of its table class ("UnitConfigCategory"). Main thread only.

#include <string>
#include <vector>

#include "tables/framework/IConfigLoader.h"

namespace ET {

class ConfigLoader final : public IConfigLoader {
public:
    static constexpr const char* GroupLabel = "Assets/Bundles/Config";

    // The address of a table file.
    [[nodiscard]] static std::string AddressOf(const std::string& configName);
    // The table name of an address (its file name without ".bytes").
    [[nodiscard]] static std::string ConfigNameOf(const std::string& address);

    // One synchronous load per registered table class; a table without its asset is left out (the
    // table framework reports it by name).
    void GetAllConfigBytes(ConfigBytesMap& output) override;
    // KeyNotFoundException when the content has no such table.
    std::vector<uint8_t> GetOneConfigBytes(const std::string& configName) override;
    // The whole group in one list load.
    ETTask<> GetAllConfigBytesAsync(ConfigBytesMap& output) override;
    ETTask<std::vector<uint8_t>> GetOneConfigBytesAsync(const std::string& configName) override;
};

}  // namespace ET
