/*
 * Turns catalog JSON into a ResourceLocator, and signs and verifies bytes with Ed25519 keys.
 * Parse() reads fields through small typed readers that throw through Refuse(), so one bad field
 * rejects the whole catalog and no partial locator gets out. The signature methods obtain their
 * key from LoadKey() and free it themselves. The two halves share no state: Parse() checks no
 * signature, so a caller that wants one checked calls VerifySignature() on the bytes separately.
 */
#include "engine/catalog/ContentCatalog.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "engine/web/JsonInput.h"

namespace Engine {

namespace {

using Json = nlohmann::json;

[[noreturn]] void Refuse(const std::string& why) {
    throw CatalogFormatException("Invalid content catalog: " + why);
}

std::string Text(const Json& object, const char* name, bool required) {
    auto it = object.find(name);
    if (it == object.end()) {
        if (required) Refuse(fmt::format("missing \"{}\"", name));
        return {};
    }
    if (!it->is_string()) Refuse(fmt::format("\"{}\" is not a text", name));
    return it->get<std::string>();
}

// A missing field gives zero, while a present one must be an integer within low and high. A value
// such as 3.0 is refused because the parser stores it as a float.
template <class T>
T Number(const Json& object, const char* name, T low, T high) {
    auto it = object.find(name);
    if (it == object.end()) return T();
    if (!it->is_number_integer()) Refuse(fmt::format("\"{}\" is not an integer", name));
    // The parser stores non-negative integers as unsigned, so negative ones reach the signed
    // branch below. For Timeout (0 to 86400), 90000 is refused here and -1 below. This branch
    // tests only the upper bound, which suffices as long as low is not above zero.
    if (it->is_number_unsigned()) {
        auto v = it->get<uint64_t>();
        if (v > uint64_t(high)) Refuse(fmt::format("\"{}\" is out of range", name));
        return T(v);
    }
    auto v = it->get<int64_t>();
    if (v < int64_t(low) || (v > 0 && uint64_t(v) > uint64_t(high)))
        Refuse(fmt::format("\"{}\" is out of range", name));
    return T(v);
}

bool Flag(const Json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return false;
    if (!it->is_boolean()) Refuse(fmt::format("\"{}\" is not a boolean", name));
    return it->get<bool>();
}

std::shared_ptr<AssetBundleRequestOptions> ParseOptions(const Json& data, const OptionsFactory& factory) {
    if (!data.is_object()) Refuse("\"Data\" is not an object");
    std::string type = Text(data, "Type", false);
    // The factory decides which type names exist, and a null from it means unknown. Without a
    // factory only an absent or empty type is accepted, and it gets the base options.
    auto options =
        factory ? factory(type) : (type.empty() ? std::make_shared<AssetBundleRequestOptions>() : nullptr);
    if (!options) Refuse(fmt::format("unknown options type \"{}\"", type));
    options->Hash = Text(data, "Hash", false);
    options->Crc = Number<uint32_t>(data, "Crc", 0, UINT32_MAX);
    options->Timeout = Number<int>(data, "Timeout", 0, 86400);
    options->RedirectLimit = Number<int>(data, "RedirectLimit", 0, 128);
    options->RetryCount = Number<int>(data, "RetryCount", 0, 100);
    options->BundleName = Text(data, "BundleName", false);
    options->BundleSize = Number<int64_t>(data, "BundleSize", 0, INT64_MAX);
    options->UseCrcForCachedBundle = Flag(data, "UseCrcForCachedBundle");
    options->UseUnityWebRequestForLocalBundles = Flag(data, "UseUnityWebRequestForLocalBundles");
    options->ClearOtherCachedVersionsWhenLoaded = Flag(data, "ClearOtherCachedVersionsWhenLoaded");
    return options;
}

// Two digits make one byte, high half first: "7f" gives 7 * 16 + 15 = 127. Bad input and empty
// input both give an empty vector, so callers tell failure by checking the length they expect.
std::vector<uint8_t> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return {};
    std::vector<uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return {};
        bytes.push_back(uint8_t(hi * 16 + lo));
    }
    return bytes;
}

// Standard Base64 with padding; empty for anything else.
std::vector<uint8_t> FromBase64(std::string_view text) {
    // The size cap also keeps the conversion to int below in range.
    if (text.empty() || text.size() % 4 != 0 || text.size() > 4096) return {};
    std::vector<uint8_t> out(text.size() / 4 * 3);
    int n =
        EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (n < 0) return {};
    // EVP_DecodeBlock counts padding as decoded zero bytes, so these must be cut off. A 32-byte
    // key is 44 characters ending in one '=': n is 33, padding is 1, and 32 bytes remain.
    size_t padding = 0;
    if (text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    out.resize(size_t(n) - padding);
    return out;
}

std::string ToHex(const uint8_t* bytes, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

std::string_view Trim(std::string_view text) {
    // The cast matters because std::isspace is undefined for negative char values, which bytes
    // above 127 can be.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Accepts PEM, 64 hex digits or the Base64 of 32 raw bytes, with blanks around them ignored.
// Returns null for anything else. The caller owns the key and must free it.
EVP_PKEY* LoadKey(std::string_view key, bool isPrivate) {
    key = Trim(key);
    if (key.starts_with("-----BEGIN")) {
        BIO* bio = BIO_new_mem_buf(key.data(), int(key.size()));
        EVP_PKEY* pkey = isPrivate ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                                   : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        // PEM can carry other kinds of key, such as RSA, but the callers rely on Ed25519 and its
        // 64-byte signatures.
        if (pkey && EVP_PKEY_get_id(pkey) != EVP_PKEY_ED25519) {
            EVP_PKEY_free(pkey);
            return nullptr;
        }
        return pkey;
    }
    // Hex goes first because 64 hex digits are also valid Base64, which would decode to 48 bytes.
    // The reverse mix-up cannot happen: 44 Base64 characters give at most 22 bytes as hex, so they
    // fall through to the second attempt.
    auto raw = FromHex(key);
    if (raw.size() != 32) raw = FromBase64(key);
    if (raw.size() != 32) return nullptr;
    return isPrivate ? EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size())
                     : EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size());
}

}  // namespace

std::shared_ptr<ResourceLocator> ContentCatalog::Parse(std::string_view text, const OptionsFactory& factory) {
    // Checked before parsing, so deeply nested text is refused before the JSON parser sees it.
    if (!JsonInput::WithinDepth(text))
        Refuse(fmt::format("nested deeper than {} levels", JsonInput::MaxDepth));
    // With exceptions turned off, a syntax error yields a discarded value, which the next line
    // turns into the same exception as other format errors.
    Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) Refuse("not a JSON object");
    std::string id = Text(root, "LocatorId", false);
    auto locator = std::make_shared<ResourceLocator>(id.empty() ? MainCatalogId : id);
    auto list = root.find("Locations");
    // A catalog without a list is valid and gives an empty locator.
    if (list == root.end()) return locator;
    if (!list->is_array()) Refuse("\"Locations\" is not a list");
    std::vector<ResourceLocationPtr> locations;
    std::vector<std::vector<size_t>> dependencies;
    for (const Json& entry : *list) {
        if (!entry.is_object()) Refuse("a location is not an object");
        auto location = std::make_shared<ResourceLocation>();
        location->InternalId = Text(entry, "InternalId", true);
        location->ProviderId = Text(entry, "ProviderId", true);
        location->ResourceType = Text(entry, "ResourceType", false);
        auto keys = entry.find("Keys");
        if (keys == entry.end() || !keys->is_array() || keys->empty()) Refuse("a location has no keys");
        for (const Json& key : *keys) {
            if (!key.is_string() || key.get_ref<const std::string&>().empty()) Refuse("a key is not a text");
            location->Keys.push_back(key.get<std::string>());
        }
        // The order of the keys matters: the first one becomes the primary key.
        location->PrimaryKey = location->Keys.front();
        if (auto data = entry.find("Data"); data != entry.end() && !data->is_null())
            location->Data = ParseOptions(*data, factory);
        std::vector<size_t> deps;
        if (auto d = entry.find("Dependencies"); d != entry.end()) {
            if (!d->is_array()) Refuse("\"Dependencies\" is not a list");
            for (const Json& index : *d) {
                // Negative numbers and fractions fail this test. The upper limit can be checked
                // only once the whole list has been read.
                if (!index.is_number_unsigned()) Refuse("a dependency is not an index");
                deps.push_back(index.get<size_t>());
            }
        }
        locations.push_back(location);
        dependencies.push_back(std::move(deps));
    }
    // Linking needs a second pass because a dependency may point to a location further down the
    // list.
    for (size_t i = 0; i < locations.size(); ++i) {
        for (size_t index : dependencies[i]) {
            // Dependencies go one level deep, which also rules out cycles. If location 0 lists 1
            // and location 1 lists 2, location 0 is refused because location 1 has dependencies of
            // its own.
            if (index >= locations.size() || index == i || !dependencies[index].empty())
                Refuse(fmt::format("location {} has an invalid dependency {}", i, index));
            locations[i]->Dependencies.push_back(locations[index]);
        }
        locator->Add(locations[i]);
    }
    return locator;
}

bool ContentCatalog::IsPublicKey(std::string_view publicKey) {
    EVP_PKEY* key = LoadKey(publicKey, false);
    // EVP_PKEY_free accepts null, so a text that is not a key needs no separate path.
    EVP_PKEY_free(key);
    return key != nullptr;
}

bool ContentCatalog::VerifySignature(std::span<const uint8_t> data, std::string_view signatureHex,
                                     std::string_view publicKey) {
    auto signature = FromHex(Trim(signatureHex));
    // An Ed25519 signature is 64 bytes. This also catches malformed hex, which arrives here empty,
    // so bad text gives false and not an exception.
    if (signature.size() != 64) return false;
    EVP_PKEY* key = LoadKey(publicKey, false);
    if (!key) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // No digest is named because Ed25519 does its own hashing. For the same reason the data goes
    // in whole, in a single call.
    bool ok = EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestVerify(context, signature.data(), signature.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return ok;
}

std::string ContentCatalog::Sign(std::span<const uint8_t> data, std::string_view privateKey) {
    EVP_PKEY* key = LoadKey(privateKey, true);
    if (!key) throw std::invalid_argument("not an Ed25519 private key");
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    uint8_t signature[64];
    // Goes in as the room in the buffer and comes back as the length written.
    size_t length = sizeof signature;
    bool ok = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key) == 1 &&
              EVP_DigestSign(context, signature, &length, data.data(), data.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    // Thrown only after the context and key are freed, so a failure leaks neither.
    if (!ok) throw std::invalid_argument("signing failed");
    return ToHex(signature, length);
}

std::pair<std::string, std::string> ContentCatalog::GenerateKeyPair() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(context);
    EVP_PKEY_keygen(context, &key);
    EVP_PKEY_CTX_free(context);
    uint8_t priv[32], pub[32];
    size_t privLength = 32, pubLength = 32;
    EVP_PKEY_get_raw_private_key(key, priv, &privLength);
    EVP_PKEY_get_raw_public_key(key, pub, &pubLength);
    EVP_PKEY_free(key);
    // The private key comes first, then the public one. Each is 64 hex digits, a form LoadKey()
    // reads back.
    return {ToHex(priv, privLength), ToHex(pub, pubLength)};
}

}  // namespace Engine
