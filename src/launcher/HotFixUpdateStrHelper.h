#pragma once
// The loading screen's localised texts: the entry of one language taken from the built-in resource
// "LoadingText", whose top level is indexed by the Language value (English 0, German 1, Chinese 2,
// ChineseTraditional 3) and whose language entry by string number, positions counting from 0 in
// document order.
//
// There is no fallback: a missing resource, a language or string number it does not hold, or a
// GetStr before Init fails with an exception naming what is missing. Main thread only.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace ET {

class HotFixUpdateStrHelper {
public:
    static HotFixUpdateStrHelper& Instance();

    // Loads the resource and stores the entry at position `langueType`.
    void Init(int32_t langueType);
    // The text at position `type` of the stored entry.
    [[nodiscard]] std::string GetStr(int32_t type) const;

    nlohmann::ordered_json JsonData;
};

}  // namespace ET
