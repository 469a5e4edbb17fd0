// The server addresses read from the decrypted configuration document: any text either parses or
// raises ArgumentException; nothing else escapes, and nothing crashes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "clientconfig/GameVersionConfig.h"
#include "runtime/core/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const ET::GameVersionConfig config = ET::GameVersionConfig::Parse(text);
        (void)config.HotFixUrl.size();
    } catch (const ET::ArgumentException&) {
    }
    return 0;
}
