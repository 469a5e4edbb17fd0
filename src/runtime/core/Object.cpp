#include "runtime/core/Object.h"

namespace ET {

// The root object has no public members of its own to render.
std::string Object::ToString() const {
    return "{}";
}

}  // namespace ET
