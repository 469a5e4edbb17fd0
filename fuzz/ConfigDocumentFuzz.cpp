// The fetched configuration document: any body either decodes or raises ArgumentException with a
// message; nothing else escapes, and nothing crashes. Half of the inputs are enciphered first, so
// the inner-layer parser is reached as well as the outer one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/CryptoHelper.h"
#include "launcher/VersionConfig.h"
#include "runtime/core/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool keySet = (BM::CryptoHelper::SetAesKey("FuzzKey012345678"), true);
    (void)keySet;
    std::string body(reinterpret_cast<const char*>(data), size);
    if (size > 0 && (data[0] & 1)) {
        body = "{\"data\":\"" + BM::CryptoHelper::Encrypt(std::string_view(body).substr(1)) + "\"}";
    }
    try {
        const BM::DecodedConfigDocument decoded = BM::DecodeConfigDocument(body);
        (void)decoded.config.FirstMissingDownloadServer();
    } catch (const ET::ArgumentException& e) {
        if (std::string_view(e.what()).empty()) std::abort();
    }
    return 0;
}
