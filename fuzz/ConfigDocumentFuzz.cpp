// The fetched configuration document, layer by layer. The first input byte picks the layer that the
// rest of the input stands for (seeds in fuzz/corpus/ConfigDocumentFuzz start with '0', '1' or '2'):
//   '0' the whole body: outer JSON, "data", Base64, AES, inner JSON;
//   '1' the text of "data": Base64 and AES (bad padding, wrong lengths) with any characters;
//   '2' the decrypted inner text, enciphered here with the fuzz key, so that the inner parser is
//       reached on every run.
// Whatever the bytes, decoding gives a document or raises ArgumentException with a message; any
// other exception, a crash, a hang or undefined behaviour is a fault. A decoded document survives
// being enciphered and decoded again unchanged, and a correctly enciphered text always gets through
// the Base64 and AES layers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/CryptoHelper.h"
#include "launcher/VersionConfig.h"
#include "runtime/core/Exceptions.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// `text` as a JSON string, bytes from 0x80 up as they are (the outer parser judges their UTF-8).
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20) {
            static const char digits[] = "0123456789abcdef";
            out += "\\u00";
            out += digits[b >> 4];
            out += digits[b & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Body(std::string_view data) {
    return "{\"data\":" + Quoted(data) + "}";
}

bool SameConfig(const BM::VersionConfig& a, const BM::VersionConfig& b) {
    return a.HotFixUrlOurer == b.HotFixUrlOurer && a.HotFixUrlInner == b.HotFixUrlInner &&
           a.HotFixUrlDebug == b.HotFixUrlDebug && a.OurerServerIp == b.OurerServerIp &&
           a.InnerServerIp == b.InnerServerIp && a.DebugServerIp == b.DebugServerIp &&
           a.OurerHotfixSwitch == b.OurerHotfixSwitch && a.InnerHotfixSwitch == b.InnerHotfixSwitch &&
           a.HotFixUrl == b.HotFixUrl;
}

// Decodes `body`; absent when it is refused (with a message, as the only allowed failure).
std::optional<BM::DecodedConfigDocument> Decode(const std::string& body, std::string* message = nullptr) {
    try {
        return BM::DecodeConfigDocument(body);
    } catch (const ET::ArgumentException& e) {
        Check(*e.what() != '\0');
        if (message) *message = e.what();
        return std::nullopt;
    }
}

void CheckDecoded(const BM::DecodedConfigDocument& decoded) {
    const std::string missing = decoded.config.FirstMissingDownloadServer();
    Check(missing.empty() || missing == "HotFixUrlDebug" || missing == "HotFixUrlInner" ||
          missing == "HotFixUrlOurer");
    // The publishing tool's round trip: the decrypted text, enciphered again, reads the same.
    const auto again = Decode(Body(BM::CryptoHelper::Encrypt(decoded.json)));
    Check(again && again->json == decoded.json && SameConfig(again->config, decoded.config));
}

void Whole(std::string_view body) {
    if (const auto decoded = Decode(std::string(body))) CheckDecoded(*decoded);
}

void DataText(std::string_view data) {
    std::optional<std::string> plain;
    try {
        plain = BM::CryptoHelper::Decrypt(std::string(data));
        Check(plain.has_value() != data.empty());
    } catch (const ET::ArgumentException& e) {
        Check(*e.what() != '\0');
    }
    if (const auto decoded = Decode(Body(data))) {
        Check(plain && decoded->json == *plain);
        CheckDecoded(*decoded);
    }
}

void InnerText(std::string_view inner) {
    std::string message;
    const auto decoded = Decode(Body(BM::CryptoHelper::Encrypt(inner)), &message);
    if (decoded) {
        Check(decoded->json == inner);
        CheckDecoded(*decoded);
    } else {
        // Only the inner layer may refuse it. (The parser's message quotes the input, so only the
        // start of the message tells the layers apart.)
        const std::string_view text = message;
        Check(text.starts_with("The decrypted configuration document ") ||
              (text.starts_with("The configuration document's \"") &&
               !text.starts_with("The configuration document's \"data\"")));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool keySet = (BM::CryptoHelper::SetAesKey("FuzzKey012345678"), true);
    (void)keySet;
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            Whole(rest);
            break;
        case 1:
            DataText(rest);
            break;
        default:
            InnerText(rest);
            break;
    }
    return 0;
}
