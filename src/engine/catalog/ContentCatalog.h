#pragma once
// The content catalog file (JSON) and its signature.
//
//   {
//     "LocatorId": "AddressablesMainContentCatalog",
//     "Locations": [
//       { "Keys": ["ui.bundle"], "InternalId": "{BundleServerUrl}/ui.bundle",
//         "ProviderId": "Lark.LarkAAEncrypt_AssetBundleProvider_AESWithSeek", "ResourceType":
//         "IAssetBundleResource", "Data": { "Type": "Lark.LarkAA_AssetBundleRequestOptions", "Hash": "<32
//         hex>", "Crc": 123,
//                   "BundleName": "ui.bundle", "BundleSize": 4096, "Timeout": 0, "RetryCount": 2, ... } },
//       { "Keys": ["Assets/Bundles/UI/Title.txt", "ui"], "InternalId": "Assets/Bundles/UI/Title.txt",
//         "ProviderId": "Engine.BundledAssetProvider", "ResourceType": "TextAsset", "Dependencies": [0] }
//     ]
//   }
//
// Dependencies are indexes of earlier or later locations that have no dependencies of their own (so
// no cycles). A published catalog comes with "<name>.hash" (its content hash, see
// WebRequest::ContentHash) and "<name>.sig" (the Ed25519 signature of the catalog's bytes, 128 hex
// digits); the client refuses a remote catalog whose signature does not verify with its public key.
//
// Parsing never trusts the text: anything malformed is refused with CatalogFormatException.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/catalog/ResourceLocation.h"

namespace Engine {

class CatalogFormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes the options record named by a catalog's "Type" ("" for the base record); null: unknown type.
using OptionsFactory = std::function<std::shared_ptr<AssetBundleRequestOptions>(const std::string& type)>;

struct ContentCatalog {
    static constexpr const char* MainCatalogId = "AddressablesMainContentCatalog";

    // Parses a catalog into a locator (unknown options types are refused).
    [[nodiscard]] static std::shared_ptr<ResourceLocator> Parse(std::string_view json,
                                                                const OptionsFactory& factory);

    // Ed25519. Keys are the raw 32 bytes as 64 hex digits or as Base64 (what tessel-content keygen
    // prints for the client's settings), or PEM (its key files); signatures are 128 hex digits.
    [[nodiscard]] static bool VerifySignature(std::span<const uint8_t> data, std::string_view signatureHex,
                                              std::string_view publicKey);
    // Whether `publicKey` is an Ed25519 public key in one of the forms VerifySignature takes.
    [[nodiscard]] static bool IsPublicKey(std::string_view publicKey);
    // Returns the signature in hex; throws std::invalid_argument for an unusable key.
    [[nodiscard]] static std::string Sign(std::span<const uint8_t> data, std::string_view privateKey);
    // A new key pair: {private, public}, each as 64 hex digits.
    [[nodiscard]] static std::pair<std::string, std::string> GenerateKeyPair();
};

}  // namespace Engine
