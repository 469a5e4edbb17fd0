#pragma once
// The client's language and camera view mode: the two persisted player choices of GameConfig.
// Values outside the listed members can occur (a stored setting written by another build) and are
// carried unchanged; every reader treats them as "no entry".

#include <cstdint>
#include <string>

namespace ET {

enum class Language : int32_t {
    English = 0,
    German = 1,
    Chinese = 2,
    ChineseTraditional = 3,
};

enum class CameraViewMode : int32_t {
    Perspective = 0,
    Othro = 1,
};

// The member's name ("German"), or the decimal value for a value that is not a member.
[[nodiscard]] std::string LanguageName(Language language);

}  // namespace ET
