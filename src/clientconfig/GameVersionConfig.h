#pragma once
// The server addresses of the decrypted configuration document. Plain record.

#include <string>
#include <string_view>

namespace ET {

struct GameVersionConfig {
    std::string HotFixUrl;
    std::string OurerServerIp;
    std::string InnerServerIp;
    std::string DebugServerIp;

    // Reads the four fields from the JSON object `json` by their exact names. A missing key, or one
    // whose value is null, leaves its field empty; other keys are ignored. Throws ArgumentException
    // when `json` is empty ("the document has not been decoded yet"), is not JSON, is not an object,
    // or gives one of the four keys a value that is not text or null.
    static GameVersionConfig Parse(std::string_view json);
};

}  // namespace ET
