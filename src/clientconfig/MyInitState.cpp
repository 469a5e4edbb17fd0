/*
 * Gives the static configuration text its single definition, which starts empty.
 */
#include "clientconfig/MyInitState.h"

namespace ET {

std::string MyInitState::VersionConfigStr;

}  // namespace ET
