#include "launcher/LaunchSettings.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "content/BundleCipherSettings.h"
#include "engine/catalog/ContentCatalog.h"
#include "engine/web/JsonInput.h"

namespace ET {

namespace {

using Json = nlohmann::json;

// Reads one value into the settings; throws std::invalid_argument with what is wrong (the caller
// adds where). Only numbers are quoted in a message: a text may be a secret.
using Reader = std::function<void(LaunchSettings&, const Json&)>;

// Being [[noreturn]] lets ReadOneOf end in a call to it without a return statement.
[[noreturn]] void Fail(const std::string& problem) {
    throw std::invalid_argument(problem);
}

bool ReadBool(const Json& value) {
    if (!value.is_boolean()) Fail("expected true or false");
    return value.get<bool>();
}

std::string ReadString(const Json& value) {
    if (!value.is_string()) Fail("expected a text");
    return value.get<std::string>();
}

// Both bounds are inclusive. A number written as 3.0 is a floating-point value in JSON terms and
// is refused.
int64_t ReadInteger(const Json& value, int64_t low, int64_t high) {
    if (!value.is_number_integer()) Fail("expected a whole number");
    // Non-negative numbers are read as unsigned: one beyond int64_t is out of range anyway.
    const bool huge = value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX);
    // For 9223372036854775808, one above INT64_MAX, a plain conversion would wrap to a negative
    // number. `huge` catches it first, and the message still quotes the original digits through
    // value.dump().
    const int64_t number = huge ? INT64_MAX : value.get<int64_t>();
    if (huge || number < low || number > high)
        Fail(fmt::format("{0} is out of range {1}..{2}", value.dump(), low, high));
    return number;
}

// One value of an enumeration, by its name or its number (as on the command line).
struct Named {
    std::string_view name;
    int64_t number;
};

int64_t ReadOneOf(const Json& value, const std::vector<Named>& allowed) {
    std::string names;
    std::string numbers;
    for (const Named& one : allowed) {
        if ((value.is_string() && value.get_ref<const std::string&>() == one.name) ||
            (value.is_number_integer() && value == one.number))
            return one.number;
        names += fmt::format("{0}{1}", names.empty() ? "" : ", ", one.name);
        numbers += fmt::format("{0}{1}", numbers.empty() ? "" : ", ", one.number);
    }
    // A wrong text is not quoted (it may be a secret pasted into the wrong key); a number is.
    if (value.is_number_integer())
        Fail(fmt::format("{0} is not one of {1} ({2})", value.dump(), numbers, names));
    Fail(fmt::format("expected one of {0} (or {1})", names, numbers));
}

// An object whose members are texts, with only the given keys; each is handed to `store`.
void ReadTextObject(const Json& value, std::initializer_list<std::string_view> keys,
                    const std::function<void(const std::string&, std::string)>& store) {
    // Members are checked and stored one at a time, so a bad one can throw after earlier ones have
    // reached `store`. Callers therefore collect into a copy.
    if (!value.is_object()) Fail("expected an object");
    for (const auto& [key, member] : value.items()) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            std::string known;
            for (std::string_view one : keys)
                known += fmt::format("{0}\"{1}\"", known.empty() ? "" : ", ", one);
            Fail(fmt::format("unknown key \"{0}\" (known: {1})", key, known));
        }
        // Adds the inner key to the message; FromJson later adds the outer key and the origin.
        try {
            store(key, ReadString(member));
        } catch (const std::invalid_argument& e) {
            Fail(fmt::format("\"{0}\": {1}", key, e.what()));
        }
    }
}

// A host as an address takes it ("name", "name:port", an IPv6 address in brackets): nothing that
// could reach into the path or the query of the address it is put in.
std::string CheckedHost(std::string host) {
    // The parameter is unsigned char because std::isalnum is undefined for negative char values.
    const auto allowed = [](unsigned char c) {
        return std::isalnum(c) || std::string_view(".-:[]").find(char(c)) != std::string_view::npos;
    };
    // The empty test is needed since all_of holds for an empty range. "host:8080" passes, "host/x"
    // does not.
    if (host.empty() || !std::all_of(host.begin(), host.end(), allowed))
        Fail("expected a host name or address (letters, digits and \".-:[]\")");
    return host;
}

std::string CheckedScheme(std::string scheme) {
    if (scheme != "https://" && scheme != "http://") Fail("expected \"https://\" or \"http://\"");
    return scheme;
}

std::string ReadKey(const Json& value) {
    std::string key = ReadString(value);
    const bool letters = std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c); });
    // An empty key passes and means unset. The message leaves the value out because it is a
    // secret.
    if (!key.empty() && (key.size() != 16 || !letters)) Fail("expected 16 ASCII letters or digits");
    return key;
}

// A bundle cipher key, held to the rule its cipher has, so that a wrong one names the file; the
// cipher's own message says what the rule is and never quotes the value. Empty keeps the default.
Reader CipherKey(std::string LaunchSettings::*field, std::string Lark::BundleCipherSettings::*cipherField) {
    return [field, cipherField](LaunchSettings& s, const Json& v) {
        Lark::BundleCipherSettings ciphers;
        if (std::string text = ReadString(v); !text.empty()) ciphers.*cipherField = std::move(text);
        try {
            ciphers.Validate();
        } catch (const std::exception& e) {
            Fail(e.what());
        }
        s.*field = v.get<std::string>();
    };
}

template <class Enum>
Reader EnumOneOf(Enum LaunchSettings::*field, std::vector<Named> allowed) {
    return [field, allowed = std::move(allowed)](LaunchSettings& s, const Json& v) {
        s.*field = static_cast<Enum>(ReadOneOf(v, allowed));
    };
}
Reader Bool(bool LaunchSettings::*field) {
    return [field](LaunchSettings& s, const Json& v) { s.*field = ReadBool(v); };
}
Reader Text(std::string LaunchSettings::*field) {
    return [field](LaunchSettings& s, const Json& v) { s.*field = ReadString(v); };
}
Reader Path(std::filesystem::path LaunchSettings::*field) {
    return [field](LaunchSettings& s, const Json& v) { s.*field = ReadString(v); };
}
Reader Integer(int32_t LaunchSettings::*field, int64_t low, int64_t high) {
    return [field, low, high](LaunchSettings& s, const Json& v) {
        s.*field = int32_t(ReadInteger(v, low, high));
    };
}

struct Field {
    std::string_view key;
    Reader read;
    // For a path: the member, resolved against the file's folder by Load.
    std::filesystem::path LaunchSettings::*path = nullptr;
};

// Names the member twice, once for the reader and once for `path`, so that Load can find it again.
Field PathField(std::string_view key, std::filesystem::path LaunchSettings::*field) {
    return {key, Path(field), field};
}

const std::vector<Field>& Fields() {
    using S = LaunchSettings;
    static const std::vector<Field> fields{
        {"CodeMode", EnumOneOf(&S::CodeMode, {{"Builtin", 1}, {"Reload", 3}, {"Interpreted", 4}})},
        {"ServerMode", EnumOneOf(&S::ServerMode, {{"Outer", 0}, {"Inner", 1}, {"Debug", 2}})},
        {"BeUseSDK", Bool(&S::BeUseSDK)},
        {"BeUseRuntimeDialogHelper", Bool(&S::BeUseRuntimeDialogHelper)},
        {"BeUseServerSellect", Bool(&S::BeUseServerSellect)},
        {"BeIgnoreCheckAddressablesUpdate", Bool(&S::BeIgnoreCheckAddressablesUpdate)},
        {"BeShowNetworkPauseBtn", Bool(&S::BeShowNetworkPauseBtn)},
        {"LogLevel", Integer(&S::LogLevel, 1, 4)},
        {"isAly", Bool(&S::isAly)},
        {"BeUseDedbugTool", Bool(&S::BeUseDedbugTool)},
        PathField("DataFolder", &S::DataFolder),
        {"Hosts",
         [](S& s, const Json& v) {
             NetworkHosts hosts = s.Hosts;
             ReadTextObject(v, {"Scheme", "DevelopmentStorageHost", "ReleaseDownloadHost"},
                            [&hosts](const std::string& key, std::string text) {
                                if (key == "Scheme") hosts.Scheme = CheckedScheme(std::move(text));
                                if (key == "DevelopmentStorageHost")
                                    hosts.DevelopmentStorageHost = CheckedHost(std::move(text));
                                if (key == "ReleaseDownloadHost")
                                    hosts.ReleaseDownloadHost = CheckedHost(std::move(text));
                            });
             s.Hosts = hosts;
         }},
        {"ConfigDocumentKey", [](S& s, const Json& v) { s.ConfigDocumentKey = ReadKey(v); }},
        PathField("CaFile", &S::CaFile),
        {"RemoteCatalogUrl", Text(&S::RemoteCatalogUrl)},
        {"CatalogPublicKey", Text(&S::CatalogPublicKey)},
        {"BundleAESKey", CipherKey(&S::BundleAESKey, &Lark::BundleCipherSettings::AESKey)},
        {"BundleSeekPassword", Text(&S::BundleSeekPassword)},
        {"BundleSeekSalt", CipherKey(&S::BundleSeekSalt, &Lark::BundleCipherSettings::SeekSalt)},
        {"ErrorLogHosts",
         [](S& s, const Json& v) {
             std::map<std::string, std::string> hosts = s.ErrorLogHosts;
             ReadTextObject(v, {"Outer", "Inner", "Debug"},
                            [&hosts](const std::string& key, std::string text) {
                                hosts[key] = CheckedHost(std::move(text));
                            });
             s.ErrorLogHosts = std::move(hosts);
         }},
        {"ConfigDocumentTimeout", Integer(&S::ConfigDocumentTimeout, 1, 3600)},
        {"MaxConfigDocumentBytes", Integer(&S::MaxConfigDocumentBytes, 1024, int64_t(1) << 30)},
        {"ErrorLogPort", Integer(&S::ErrorLogPort, 1, 65535)},
        {"LoginPort", Integer(&S::LoginPort, 1, 65535)},
        PathField("AnalyticsTokensFile", &S::AnalyticsTokensFile),
        {"AnalyticsEndpoint", Text(&S::AnalyticsEndpoint)},
        PathField("BuiltinModulesFolder", &S::BuiltinModulesFolder),
        PathField("LogicFolder", &S::LogicFolder),
        PathField("LogFile", &S::LogFile),
    };
    return fields;
}

const Field* FindField(std::string_view key) {
    for (const Field& field : Fields()) {
        if (field.key == key) return &field;
    }
    return nullptr;
}

std::string Where(const std::string& origin) {
    return origin.empty() ? std::string("launch settings") : origin;
}

// The settings of `json`; a relative path of the catalog key file is taken in `folder`.
LaunchSettings Read(const nlohmann::json& json, const std::string& origin,
                    const std::filesystem::path& folder) {
    if (!json.is_object())
        throw std::invalid_argument(fmt::format("{0}: expected a JSON object of settings", Where(origin)));
    LaunchSettings settings;
    for (const auto& [key, value] : json.items()) {
        const Field* field = FindField(key);
        if (!field) throw std::invalid_argument(fmt::format("{0}: unknown key \"{1}\"", Where(origin), key));
        try {
            field->read(settings, value);
            if (key == "CatalogPublicKey")
                settings.CatalogPublicKey =
                    LaunchSettings::CatalogPublicKeyOf(settings.CatalogPublicKey, folder);
        } catch (const std::invalid_argument& e) {
            throw std::invalid_argument(fmt::format("{0}: \"{1}\": {2}", Where(origin), key, e.what()));
        }
    }
    return settings;
}

// A key file is a few hundred bytes; anything much larger is not one.
constexpr std::streamsize MaxKeyFileBytes = 64 * 1024;

bool LooksLikePath(std::string_view value) {
    return value.find('/') != std::string_view::npos || value.ends_with(".pub") || value.ends_with(".pem");
}

}  // namespace

std::string LaunchSettings::CatalogPublicKeyOf(const std::string& value,
                                               const std::filesystem::path& folder) {
    if (value.empty() || Engine::ContentCatalog::IsPublicKey(value)) return value;
    // The value is not quoted: a private key or another secret may have landed here by mistake.
    if (value.find("-----BEGIN") != std::string::npos) Fail("PEM text, but not an Ed25519 public key");
    const std::filesystem::path path = folder.empty() ? std::filesystem::path(value) : folder / value;
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored)) {
        Fail(
            fmt::format("expected the Base64 key that tessel-content keygen prints, a PEM public key, or the "
                        "path of the .pub file keygen writes{0}",
                        LooksLikePath(value) ? " (no such file: " + path.string() + ")" : ""));
    }
    std::ifstream in(path, std::ios::binary);
    std::string text(size_t(MaxKeyFileBytes), '\0');
    in.read(text.data(), MaxKeyFileBytes);
    text.resize(size_t(in.gcount()));
    if (!in.eof() || !Engine::ContentCatalog::IsPublicKey(text))
        Fail(fmt::format("the file {0} holds no Ed25519 public key", path.string()));
    return text;
}

LaunchSettings LaunchSettings::FromJson(const nlohmann::json& json, const std::string& origin) {
    return Read(json, origin, {});
}

LaunchSettings LaunchSettings::Load(const std::filesystem::path& path) {
    const std::string origin = path.string();
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
        throw std::invalid_argument(fmt::format("{0}: is a folder, not a settings file", origin));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::invalid_argument(fmt::format("{0}: cannot be read", origin));
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    nlohmann::json json;
    try {
        json = Engine::JsonInput::Parse(text);
    } catch (const Engine::JsonInput::Error& e) {
        // The place only: the JSON library's own message quotes what it read last, a key perhaps.
        throw std::invalid_argument(fmt::format("{0}: not JSON: {1}", origin, e.what()));
    }
    // A relative path in the file means a place beside the file, wherever the host is started from.
    const std::filesystem::path folder = std::filesystem::absolute(path).parent_path();
    LaunchSettings settings = Read(json, origin, folder);
    for (const Field& field : Fields()) {
        if (!field.path || !json.contains(std::string(field.key))) continue;
        std::filesystem::path& value = settings.*field.path;
        if (!value.empty() && value.is_relative()) value = (folder / value).lexically_normal();
    }
    return settings;
}

}  // namespace ET
