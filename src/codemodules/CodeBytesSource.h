#pragma once
// Where the loader takes downloaded code from. The launcher wires `Load` to the asset manager's list
// load of raw byte assets and `Verify` to its content check (the catalog signature and the hash of
// the bundle each asset came from); tests give their own.
//
// Bytes become code only after `Verify` has passed them: downloaded code is never run unchecked.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "runtime/task/ETTask.h"

namespace ET {

struct CodeBytesSource {
    using Bytes = std::vector<uint8_t>;

    // Loads the raw byte assets at `addresses` and yields their bytes in the order of the addresses;
    // fails the task when one cannot be loaded.
    std::function<ETTask<std::vector<Bytes>>(const std::vector<std::string>& addresses)> Load;
    // Whether `bytes`, loaded from `address`, come from verified content: empty when they do, else
    // why not.
    std::function<std::string(const std::string& address, std::span<const uint8_t> bytes)> Verify;
};

}  // namespace ET
