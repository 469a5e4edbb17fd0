#pragma once
// The kinds of bundle cipher, as catalogs and the content layout number them (there is no 2).

#include <cstdint>

namespace Lark {

enum class EncrypyType : int32_t {
    None = 0,
    AESStreamProcessor = 1,
    AESStreamProcessorWithSeek = 3,
};

}  // namespace Lark
