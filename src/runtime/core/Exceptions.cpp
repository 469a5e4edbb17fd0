/*
 * Renders text and integer map keys for use in exception messages.
 */
#include "runtime/core/Exceptions.h"

namespace ET::detail {

std::string KeyText(const std::string& key) {
    return key;
}
std::string KeyText(long long key) {
    return std::to_string(key);
}

}  // namespace ET::detail
