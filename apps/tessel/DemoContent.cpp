/*
 * Makes a complete deployment inside one folder. Keys are loaded or created first, JSON tables are
 * compiled to Protocol Buffers bytes, and the tables and module libraries are then published as
 * two enciphered groups with a signing key. The configuration documents are written last, once the
 * content they point at exists. Whatever the client needs to read the result goes back to the
 * caller in one struct. Failures travel as exceptions, and files finished before a failure stay in
 * place.
 */
#include "DemoContent.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codemodules/MyCodeLoader.h"
#include "codemodules/ResidentModules.h"
#include "content/ContentPublisher.h"
#include "engine/crypto/Aes.h"
#include "engine/crypto/Base64.h"
#include "runtime/core/Attributes.h"
#include "runtime/core/Type.h"
#include "tables/framework/ProtobufHelper.h"
#include "tables/framework/TableSchema.h"

namespace Tessel {

namespace fs = std::filesystem;

namespace {

// Stream buffer iterators copy the bytes as they are, without skipping whitespace; an empty file
// gives an empty vector.
std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": cannot be read");
    return {std::istreambuf_iterator<char>(in), {}};
}

// Writes a hidden neighbour first and renames it over the target, so a reader sees either the old
// document or the new one, not a partial one. For config.json the neighbour is .config.json.tmp;
// it shares the folder because a rename cannot cross file systems.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    fs::path staged = path.parent_path() / ("." + path.filename().string() + ".tmp");
    {
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so the test that follows also catches a write that fails
        // late, as on a full disk. The old target is then left untouched.
        out.close();
        if (!out) throw std::runtime_error(path.string() + ": cannot be written");
    }
    fs::rename(staged, path);
}

// A file only its owner can read, created with that mode; never replaces an existing one.
void WriteSecretFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::runtime_error(path.string() + ": cannot be written (" + std::strerror(errno) + ")");
    bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    // close() is evaluated first so that the descriptor is released even when the write fell
    // short. The partial file is removed because the next run would otherwise find it and take it
    // for the kept keys.
    if (::close(fd) != 0 || !written) {
        std::error_code ignored;
        fs::remove(path, ignored);
        throw std::runtime_error(path.string() + ": cannot be written");
    }
}

// Each random byte picks one character by remainder: with the 16 hex digits, byte 47 gives 47 % 16
// = 15, which is 'f'. The alphabet must not be empty, and a failed RAND_bytes throws instead of
// yielding a key from the zeroed buffer.
std::string RandomText(size_t length, std::string_view alphabet) {
    std::vector<uint8_t> random(length);
    if (RAND_bytes(random.data(), int(random.size())) != 1) throw std::runtime_error("no random bytes");
    std::string text;
    for (uint8_t byte : random)
        text += alphabet[byte % alphabet.size()];
    return text;
}

constexpr std::string_view Alphanumeric = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The order of the tests matters: the text is fetched only once the value is known to exist and to
// be a string. An empty string is refused like a missing key.
std::string Field(const nlohmann::json& json, const char* key, const fs::path& file) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string() || it->get<std::string>().empty())
        throw std::runtime_error(
            fmt::format("{}: no \"{}\" (delete the file to make new keys)", file.string(), key));
    return it->get<std::string>();
}

// {"data": Base64 of AES-128-ECB/PKCS #7 of the inner text}, as tessel-content config encrypt writes it.
std::string EncryptDocument(const std::string& inner, const std::string& key) {
    Engine::Aes aes;
    aes.SetKey(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
    // This padding always adds 1 to 16 bytes, so an inner text of 32 bytes becomes 48 bytes of
    // ciphertext. Base64 then makes it fit for a JSON string.
    aes.Padding = Engine::PaddingMode::PKCS7;
    auto enciphered = aes.Encrypt(std::span(reinterpret_cast<const uint8_t*>(inner.data()), inner.size()));
    nlohmann::ordered_json document;
    document["data"] = Engine::Base64::Encode(enciphered);
    return document.dump() + "\n";
}

}  // namespace

fs::path DemoFolder(const fs::path& dataFolder) {
    return dataFolder / "demo";
}

DemoSecrets LoadOrCreateDemoSecrets(const fs::path& demoFolder) {
    const fs::path file = demoFolder / "secrets.json";
    // Only an absent file leads to new keys. A damaged one is left alone and makes the checks
    // below throw, and fresh keys are read back through those same checks.
    if (!fs::exists(file)) {
        nlohmann::ordered_json made{{"ConfigDocumentKey", RandomText(16, Alphanumeric)},
                                    {"BundleAESKey", RandomText(16, Alphanumeric)},
                                    {"BundleSeekPassword", RandomText(24, Alphanumeric)},
                                    {"BundleSeekSalt", RandomText(32, "0123456789abcdef")}};
        WriteSecretFile(file, made.dump(2) + "\n");
    }
    auto bytes = ReadBytes(file);
    // The last argument turns parse exceptions off, so malformed text yields a discarded value and
    // gets the message that names the file.
    auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        throw std::runtime_error(file.string() + ": is not a JSON object (delete it to make new keys)");
    return {Field(json, "ConfigDocumentKey", file), Field(json, "BundleAESKey", file),
            Field(json, "BundleSeekPassword", file), Field(json, "BundleSeekSalt", file)};
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> CompileDemoTables(const fs::path& tablesFolder) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> tables;
    // The types decide which tables exist, not the folder: every type with the attribute needs its
    // JSON file, and a file without such a type is ignored.
    for (const ET::Type* type : ET::ResidentModules::FromHotFix().GetTypes()) {
        if (!type->IsDefined(ET::TypeOf<ET::ConfigAttribute>())) continue;
        const ET::TableSchema& schema = ET::TableSchema::Of(*type);
        const fs::path file = tablesFolder / (schema.TableName() + ".json");
        // This read stays outside the try block because its own message already names the file.
        auto text = ReadBytes(file);
        try {
            auto rows = nlohmann::json::parse(text.begin(), text.end());
            // The bytes are decoded again straight away and the object is thrown away; only an
            // exception matters. The table is added after that, so one that cannot be decoded
            // never reaches the list.
            std::vector<uint8_t> bytes = schema.BytesFromJson(rows);
            (void)ET::ProtobufHelper::FromBytes(*type, bytes.data(), bytes.size());
            tables.emplace_back(schema.TableName(), std::move(bytes));
        } catch (const std::exception& e) {
            throw std::runtime_error(file.string() + ": " + e.what());
        }
    }
    return tables;
}

DemoContent BuildDemoContent(const fs::path& demoFolder, const DemoInputs& inputs,
                             const std::string& serverUrl) {
    DemoContent content;
    // Only this subfolder is served; the secrets and the signing key lie one level above it.
    content.ServerRoot = demoFolder / "server";
    content.Secrets = LoadOrCreateDemoSecrets(demoFolder);
    Lark::SigningKeyPair key =
        Lark::ContentPublisher::LoadOrCreateSigningKey(demoFolder / "catalog-signing.key");
    content.CatalogPublicKey = key.PublicKeyBase64;

    // This group uses the seekable cipher, which takes the password and salt, while the code group
    // uses the one keyed by BundleAESKey. The client therefore needs all three values.
    Lark::PublishGroup config{.Name = "config", .Encryption = Lark::EncrypyType::AESStreamProcessorWithSeek};
    config.Labels = {"Assets/Bundles/Config"};
    config.RetryCount = 2;
    // The loop variable is a non-const reference so that the bytes can be moved out of the
    // temporary list. The table UnitConfigCategory ends up at
    // Assets/Bundles/Config/UnitConfigCategory.bytes.
    for (auto& [name, bytes] : CompileDemoTables(inputs.TablesFolder))
        config.Assets.push_back({"Assets/Bundles/Config/" + name + ".bytes", std::move(bytes)});
    content.Tables = config.Assets.size();

    // Addresses come from the loader itself, so both sides agree on them. They are formed from the
    // .dll name although the bytes are those of the .so: "Tessel.Model.dll" holds Tessel.Model.so.
    Lark::PublishGroup code{.Name = "code", .Encryption = Lark::EncrypyType::AESStreamProcessor};
    code.Labels = {"Assets/Bundles/Code"};
    code.RetryCount = 2;
    // The loader's HotFixDlls, in its order; each file is the module's shared library.
    for (const std::string name : {"Tessel.Model", "Tessel.ModelView", "Tessel.Hotfix", "Tessel.HotfixView"})
        code.Assets.push_back(
            {ET::MyCodeLoader::AddressOf(name + ".dll"), ReadBytes(inputs.ModulesFolder / (name + ".so"))});

    Lark::PublishOptions options;
    options.OutFolder = content.ServerRoot / "content";
    options.SigningKey = key.PrivateKeyPem;
    Lark::BundleCipherSettings cipher;
    cipher.AESKey = content.Secrets.BundleAESKey;
    cipher.SeekPassword = content.Secrets.BundleSeekPassword;
    cipher.SeekSalt = content.Secrets.BundleSeekSalt;
    options.CipherSettings = cipher;
    Lark::PublishResult published = Lark::ContentPublisher::Publish({config, code}, options);
    content.BundleCount = published.Bundles.size();
    content.BundleBytes = published.TotalBundleBytes;

    // The suffix must match the last part of OutFolder above, since the server maps URL paths onto
    // folders below its root.
    const std::string downloads = serverUrl + "/content";
    nlohmann::ordered_json inner{{"HotFixUrlOurer", downloads},
                                 {"HotFixUrlInner", downloads},
                                 {"HotFixUrlDebug", downloads},
                                 {"OurerHotfixSwitch", "1"},
                                 {"InnerHotfixSwitch", "1"}};
    // Encrypted once and written to three paths, so every environment gets the same document and
    // the same download URL.
    const std::string document = EncryptDocument(inner.dump(), content.Secrets.ConfigDocumentKey);
    for (const char* path : {"Rampart/config.json", "Kelvane/Rampart/DebugConfig/config.json",
                             "Kelvane/Rampart/DebugConfig/config_aly.json"})
        WriteText(content.ServerRoot / path, document);
    return content;
}

}  // namespace Tessel
