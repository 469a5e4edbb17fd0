#pragma once
// How the game code modules are obtained (MyCodeLoader). There is no value 2.

#include <cstdint>

namespace ET {

enum class CodeMode : int32_t {
    // The four game modules are linked into the host; the loader finds them by name.
    Builtin = 1,
    // Only the resident types are registered; LoadLogic loads a logic module from the build folder.
    Reload = 3,
    // The four game modules are loaded from downloaded bytes.
    Interpreted = 4,
};

}  // namespace ET
