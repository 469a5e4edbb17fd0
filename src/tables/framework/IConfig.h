#pragma once
// The interface of every table row: the integer key `Id`. It is a plain member because the property
// does nothing on write; a row's key is read once, when its table is built.

#include <cstdint>

namespace ET {

class IConfig {
public:
    int32_t Id = 0;

protected:
    IConfig() = default;
    IConfig(const IConfig&) = default;
    IConfig& operator=(const IConfig&) = default;
    ~IConfig() = default;
};

}  // namespace ET
