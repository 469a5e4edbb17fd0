#pragma once
// The two JSON files of `tessel-content build`, checked before anything is built: a key the file
// format does not have, or a value of the wrong type, fails naming the file and the key (a misspelt
// "folders" would otherwise publish a group with no assets, a misspelt "BundleAESKey" encipher with
// the built-in key).
//
// Layout: {"groups": [group...]}; a group has "name" (text, required), "encryption" (text),
// "remote" (true/false), "labels" (list of texts), "retryCount" and "timeout" (whole numbers),
// "assets" (list of paths, or objects with "path", "address", "kind"), "folders" (list of texts).
// Cipher settings: {"BundleAESKey", "BundleSeekPassword", "BundleSeekSalt"}, each a text, each
// optional (absent keys keep the built-in defaults).

#include <filesystem>
#include <string>
#include <vector>

#include "JsonFile.h"
#include "content/BundleCipherSettings.h"
#include "content/EncrypyType.h"

namespace TesselContent {

// The layout file, read and checked.
Json ReadLayoutFile(const std::filesystem::path& path);

// The cipher settings of the file, read, checked and validated.
Lark::BundleCipherSettings ReadCipherSettingsFile(const std::filesystem::path& path);

// The warnings for bundles enciphered with a built-in default key, which is public: one line per
// key in use that still has its default value.
std::vector<std::string> DefaultKeyWarnings(const Lark::BundleCipherSettings& settings,
                                            const std::vector<Lark::EncrypyType>& encryptions);

}  // namespace TesselContent
