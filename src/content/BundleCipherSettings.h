#pragma once
// The keys of the bundle ciphers: settings, not literals, so that a deployment sets the values its
// content was enciphered with. The defaults are the ones content is built with out of the box.
//
// - AESKey: the key text of AESStreamProcessor, 16 ASCII characters (its bytes are the AES-128 key).
// - SeekPassword: the password of AESStreamProcessorWithSeek's key derivation (any UTF-8 text).
// - SeekSalt: its salt, 16 bytes written as 32 hexadecimal digits.
//
// Current() is the process-wide value the ciphers read when they are created; the launcher installs
// the values of its launch settings with SetCurrent (JSON keys "BundleAESKey", "BundleSeekPassword",
// "BundleSeekSalt"; absent keys keep their defaults). Invalid values raise ET::ArgumentException.
// Main thread only.

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace Lark {

struct BundleCipherSettings {
    std::string AESKey = "QTMRWZKPLNVXJSYU";
    std::string SeekPassword = "quillfen";
    std::string SeekSalt = "3c9e72a05b4d18f6e7293dc1a8b04f5e";

    // Raises ET::ArgumentException naming the setting that is wrong.
    void Validate() const;
    [[nodiscard]] std::array<uint8_t, 16> AESKeyBytes() const;
    [[nodiscard]] std::array<uint8_t, 16> SeekSaltBytes() const;

    // Reads the three keys from a launch settings object (other members are ignored).
    static BundleCipherSettings FromJson(const nlohmann::json& settings);

    static const BundleCipherSettings& Current();
    // Validates, then installs.
    static void SetCurrent(BundleCipherSettings settings);
};

}  // namespace Lark
