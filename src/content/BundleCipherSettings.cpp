/*
 * Turns the cipher settings' text into key and salt bytes and keeps one process-wide copy of the
 * settings. The conversions double as the validity checks: FromJson runs them before returning a
 * value, SetCurrent before installing one.
 */
#include "content/BundleCipherSettings.h"

#include <nlohmann/json.hpp>

#include "runtime/core/Exceptions.h"

namespace Lark {

namespace {

BundleCipherSettings& Installed() {
    static BundleCipherSettings settings;
    return settings;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void BundleCipherSettings::Validate() const {
    (void)AESKeyBytes();
    (void)SeekSaltBytes();
}

std::array<uint8_t, 16> BundleCipherSettings::AESKeyBytes() const {
    bool ascii = true;
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass
    // the comparison.
    for (char c : AESKey)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (AESKey.size() != 16 || !ascii) {
        throw ET::ArgumentException("BundleAESKey must be 16 ASCII characters");
    }
    std::array<uint8_t, 16> key{};
    for (size_t i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(AESKey[i]);
    return key;
}

std::array<uint8_t, 16> BundleCipherSettings::SeekSaltBytes() const {
    std::array<uint8_t, 16> salt{};
    bool valid = SeekSalt.size() == 32;
    for (size_t i = 0; valid && i < 16; ++i) {
        int hi = HexDigit(SeekSalt[2 * i]);
        int lo = HexDigit(SeekSalt[2 * i + 1]);
        valid = hi >= 0 && lo >= 0;
        // For example, "a7" gives hi = 10 and lo = 7, so 10 << 4 | 7 = 167. After a bad digit,
        // valid is false and the salt is not returned.
        salt[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (!valid) throw ET::ArgumentException("BundleSeekSalt must be 32 hexadecimal digits");
    return salt;
}

BundleCipherSettings BundleCipherSettings::FromJson(const nlohmann::json& json) {
    BundleCipherSettings settings;
    auto read = [&](const char* key, std::string& field) {
        auto it = json.find(key);
        if (it == json.end()) return;
        if (!it->is_string()) throw ET::ArgumentException(std::string(key) + " must be a text");
        field = it->get<std::string>();
    };
    // Without this check, an array would hold none of the keys and silently yield the defaults.
    if (!json.is_object()) throw ET::ArgumentException("The launch settings must be a JSON object");
    read("BundleAESKey", settings.AESKey);
    read("BundleSeekPassword", settings.SeekPassword);
    read("BundleSeekSalt", settings.SeekSalt);
    settings.Validate();
    return settings;
}

const BundleCipherSettings& BundleCipherSettings::Current() {
    return Installed();
}

void BundleCipherSettings::SetCurrent(BundleCipherSettings settings) {
    settings.Validate();
    // Assigned into the same object, so references obtained from Current() see the new values.
    Installed() = std::move(settings);
}

}  // namespace Lark
