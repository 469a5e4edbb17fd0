#pragma once
// The remote configuration document. Outer layer `VersionRowData`: a JSON object {"data": text},
// the Base64 of the enciphered inner layer. Inner layer `VersionConfig`: JSON text with the download
// servers of the three server environments (required: present and not empty) and the game server
// hosts and switches (optional). Keys are matched exactly; unknown keys are ignored, since
// GameConfig reads the same text into another record.
//
// DecodeConfigDocument turns any fetched body into either the decrypted text with its record or an
// ET::ArgumentException that says what is wrong; it never checks the required keys, which the start
// sequence tests itself, in the order DownloadServerProblem gives. Both layers are read with the
// JSON depth bound of Engine::JsonInput, and a syntax error names only its place.

#include <optional>
#include <string>
#include <string_view>

namespace BM {

struct VersionRowData {
    std::optional<std::string> data;

    // Raises ET::ArgumentException unless `body` is a UTF-8 JSON object whose "data", when present,
    // is a string.
    [[nodiscard]] static VersionRowData Parse(std::string_view body);
};

struct VersionConfig {
    std::string HotFixUrlOurer;
    std::string HotFixUrlInner;
    std::string HotFixUrlDebug;
    std::string OurerServerIp;
    std::string InnerServerIp;
    std::string DebugServerIp;
    std::string OurerHotfixSwitch;
    std::string InnerHotfixSwitch;
    std::string HotFixUrl;

    // Raises ET::ArgumentException unless `json` is a JSON object; a known key holding something
    // other than a string is an error too (a number where an address belongs is a broken document).
    [[nodiscard]] static VersionConfig Parse(std::string_view json);

    // The first of "HotFixUrlDebug", "HotFixUrlInner", "HotFixUrlOurer" that is missing or empty,
    // or empty when all three are there.
    [[nodiscard]] std::string FirstMissingDownloadServer() const;
    // What makes the download servers unusable, for the first of the three keys in that order that
    // is missing, empty, or not an "http://" or "https://" address (a "file://" one would boot from
    // the device's own disk); empty when all three are usable. The address is not quoted.
    [[nodiscard]] std::string DownloadServerProblem() const;
};

struct DecodedConfigDocument {
    std::string json;  // the decrypted text, unchanged
    VersionConfig config;
};

// Outer layer, then CryptoHelper::Decrypt, then the inner record. A document with no or an empty
// "data" is an error here (there is nothing to read).
[[nodiscard]] DecodedConfigDocument DecodeConfigDocument(std::string_view body);

}  // namespace BM
