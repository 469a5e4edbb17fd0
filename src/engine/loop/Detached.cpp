#include "engine/loop/Detached.h"

#include <exception>

#include <fmt/format.h>

#include "engine/log/Debug.h"

namespace Engine {

void Detached::promise_type::unhandled_exception() const noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        Debug::LogException(fmt::format("A detached coroutine threw: {}", e.what()));
    } catch (...) {
        Debug::LogException("A detached coroutine threw a non-standard exception");
    }
}

}  // namespace Engine
