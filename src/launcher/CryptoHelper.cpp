/*
 * Keeps one process-wide document key and uses it to turn Base64 cipher text into checked UTF-8
 * text, and text back into Base64. A key must be set, directly or from the environment, before a
 * non-empty document is decrypted or a text is encrypted. Both directions build their cipher in
 * MakeAes, so key and padding match.
 */
#include "launcher/CryptoHelper.h"

#include <cctype>
#include <cstdlib>
#include <span>

#include "engine/crypto/Aes.h"
#include "engine/crypto/Base64.h"
#include "runtime/core/Exceptions.h"

namespace BM {

namespace {

std::string& Key() {
    static std::string key;
    return key;
}

Engine::Aes MakeAes() {
    if (Key().empty()) {
        throw ET::ArgumentException(
            "No configuration document key: set it in the launch settings or TESSEL_CONFIG_AES_KEY");
    }
    Engine::Aes aes;
    aes.SetKey(std::span(reinterpret_cast<const uint8_t*>(Key().data()), Key().size()));
    aes.Padding = Engine::PaddingMode::PKCS7;
    return aes;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // The lead byte gives the count of following bytes and the top bits of the code point.
            // For C3 A9, n is 1 and cp starts at 3; the loop makes it (3 << 6) | 0x29 = 0xE9.
            n = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // i + n is the index of the sequence's last byte, so a text cut off inside a character
        // fails here instead of being read past its end.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // C0 80 decodes to 0, below the 0x80 that two bytes must reach, and ED A0 80 to the
        // surrogate 0xD800; both are refused.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

}  // namespace

void CryptoHelper::SetAesKey(std::string_view key) {
    // An empty key is valid and clears the stored one. A bad key throws before the assignment, so
    // the earlier key stays.
    bool valid = key.empty() || key.size() == 16;
    for (char c : key)
        valid = valid && std::isalnum(static_cast<unsigned char>(c));
    if (!valid)
        throw ET::ArgumentException("The configuration document key must be 16 ASCII letters and digits");
    Key().assign(key);
}

bool CryptoHelper::HasAesKey() {
    return !Key().empty();
}

void CryptoHelper::LoadAesKeyFromEnvironment() {
    if (HasAesKey()) return;
    if (const char* env = std::getenv("TESSEL_CONFIG_AES_KEY")) SetAesKey(env);
}

std::optional<std::string> CryptoHelper::Decrypt(const std::optional<std::string>& content) {
    // An absent or empty document needs no key: this comes before MakeAes, which throws without
    // one.
    if (!content || content->empty()) return std::nullopt;
    const Engine::Aes aes = MakeAes();
    std::vector<uint8_t> enciphered;
    try {
        enciphered = Engine::Base64::Decode(*content);
    } catch (const Engine::CryptoException& e) {
        throw ET::ArgumentException(std::string("The configuration document's \"data\" is not Base64: ") +
                                    e.what());
    }
    std::vector<uint8_t> plain;
    try {
        plain = aes.Decrypt(enciphered);
    } catch (const Engine::CryptoException& e) {
        throw ET::ArgumentException(std::string("The configuration document does not decrypt (") + e.what() +
                                    "); was it published with this client's key?");
    }
    std::string text(plain.begin(), plain.end());
    // A wrong key can by chance leave valid padding, so a decryption that succeeds does not prove
    // the key; this is a second test for garbled text.
    if (!IsUtf8(text)) throw ET::ArgumentException("The decrypted configuration document is not UTF-8 text");
    return text;
}

std::string CryptoHelper::Encrypt(std::string_view text) {
    const Engine::Aes aes = MakeAes();
    return Engine::Base64::Encode(
        aes.Encrypt(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
}

}  // namespace BM
