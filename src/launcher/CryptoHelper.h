#pragma once
// Decryption of the remote configuration document's inner layer: Base64 (standard alphabet, with
// padding) of AES-128-ECB with PKCS #7 padding, no IV. The key is `AES_KEY`, 16 ASCII letters and
// digits shared with the tool that publishes the document (tessel-content config). It is never
// compiled in and never written to the log: the launcher sets it from its launch settings (or the
// environment variable TESSEL_CONFIG_AES_KEY) before the start sequence runs.
//
// Main thread only.

#include <optional>
#include <string>
#include <string_view>

namespace BM {

class CryptoHelper {
public:
    CryptoHelper() = delete;

    // Sets the key; raises ET::ArgumentException (without the key in the text) unless it is 16
    // ASCII letters and digits. An empty text clears it.
    static void SetAesKey(std::string_view key);
    [[nodiscard]] static bool HasAesKey();
    // Sets the key from TESSEL_CONFIG_AES_KEY when no key is set yet and the variable is present.
    static void LoadAesKeyFromEnvironment();

    // Absent for empty or absent `content`. Raises ET::ArgumentException when no key is set, when
    // `content` is not Base64, or when it does not decrypt (wrong length, bad padding: usually a
    // different key) or the result is not UTF-8 text.
    [[nodiscard]] static std::optional<std::string> Decrypt(const std::optional<std::string>& content);
    // The reverse, for tests and tools: Base64 of the enciphered UTF-8 bytes of `text`.
    [[nodiscard]] static std::string Encrypt(std::string_view text);
};

}  // namespace BM
