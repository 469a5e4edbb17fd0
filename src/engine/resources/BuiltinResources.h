#pragma once
// The texts of the resources compiled into the host (see Resources.h).

#include <string_view>

namespace Engine::BuiltinResources {

extern const std::string_view LoadingText;
extern const std::string_view BMConfig;

}  // namespace Engine::BuiltinResources
