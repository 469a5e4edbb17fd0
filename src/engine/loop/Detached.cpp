/*
 * Logs an escaped exception and returns, so the coroutine still finishes and frees itself.
 */
#include "engine/loop/Detached.h"

#include "engine/log/Debug.h"

namespace Engine {

void Detached::promise_type::unhandled_exception() const noexcept {
    Debug::LogCurrentException("A detached coroutine");
}

}  // namespace Engine
