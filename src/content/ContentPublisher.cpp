#include "content/ContentPublisher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "content/AESStreamProcessor.h"
#include "content/AESStreamProcessorWithSeek.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "engine/bundle/AssetBundleWriter.h"
#include "engine/catalog/ContentCatalog.h"
#include "engine/catalog/ResourceManager.h"
#include "engine/crypto/Ed25519.h"
#include "engine/stream/FileStream.h"
#include "engine/web/WebRequest.h"

namespace Lark {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// The catalog stores this id as the bundle's ProviderId, so it must go with the cipher
// PublishBundle applies for the same kind. None takes the default branch.
const char* ProviderOf(EncrypyType kind) {
    switch (kind) {
        case EncrypyType::AESStreamProcessor:
            return "Lark.LarkAAEncrypt_AssetBundleProvider_AES";
        case EncrypyType::AESStreamProcessorWithSeek:
            return "Lark.LarkAAEncrypt_AssetBundleProvider_AESWithSeek";
        default:
            return "Lark.LarkAAEncrypt_AssetBundleProvider";
    }
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ContentPublishException(path.string() + ": cannot be read");
    return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary name a file is written under before it is renamed into place.
fs::path Staging(const fs::path& file) {
    // Staying in the target's folder keeps the later rename within one directory. "ui.bundle" is
    // staged as ".ui.bundle.publishing".
    return file.parent_path() / ("." + file.filename().string() + ".publishing");
}

void Commit(const fs::path& staged, const fs::path& file) {
    std::error_code ec;
    fs::rename(staged, file, ec);
    if (ec) {
        // The clean-up has its own error code: the message says why the rename failed.
        std::error_code ignored;
        fs::remove(staged, ignored);
        throw ContentPublishException(file.string() + ": cannot be written (" + ec.message() + ")");
    }
}

void WriteFileAtomically(const fs::path& file, std::span<const uint8_t> bytes) {
    fs::path staged = Staging(file);
    {
        errno = 0;
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            // The stream keeps no error code; errno holds the failed open, write or close's reason.
            const int error = errno;
            std::error_code ignored;
            fs::remove(staged, ignored);
            throw ContentPublishException(file.string() + ": cannot be written" +
                                          (error != 0 ? " (" + std::string(std::strerror(error)) + ")" : ""));
        }
    }
    Commit(staged, file);
}

void WriteFileAtomically(const fs::path& file, const std::string& text) {
    WriteFileAtomically(file, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// Writes the archive through the group's cipher into `file`; returns the published bytes.
std::vector<uint8_t> PublishBundle(const std::vector<uint8_t>& archive, EncrypyType kind,
                                   const BundleCipherSettings& keys, const fs::path& file,
                                   const std::string& bundleName) {
    if (kind == EncrypyType::None) {
        WriteFileAtomically(file, archive);
        return archive;
    }
    ET::Ref<DataConverterBase> cipher;
    if (kind == EncrypyType::AESStreamProcessor) {
        cipher = new AESStreamProcessor(keys.AESKey);
    } else {
        cipher = new AESStreamProcessorWithSeek(keys.SeekPassword, keys.SeekSaltBytes());
    }
    fs::path staged = Staging(file);
    try {
        auto out =
            std::make_shared<Engine::FileStream>(staged, Engine::FileMode::Create, Engine::FileAccess::Write);
        auto stream = cipher->CreateWriteStream(out, bundleName);
        stream->Write(std::span<const uint8_t>(archive));
        // Disposing writes the whole-stream cipher's last block, so it must come before the file
        // is read back. The explicit call also lets a failure reach the handler below.
        stream->Dispose();
    } catch (const std::exception& e) {
        std::error_code ignored;
        fs::remove(staged, ignored);
        throw ContentPublishException(file.string() + ": " + e.what());
    }
    // The catalog must describe the enciphered bytes, which can be longer than the archive: with
    // AESStreamProcessor, 100 bytes become 112, the next multiple of 16.
    std::vector<uint8_t> published = ReadBytes(staged);
    Commit(staged, file);
    return published;
}

// Switches the ciphers' timed log off for the life of the object.
class QuietCipherLog {
public:
    QuietCipherLog() : previous(LarkRuntimeDialogHelper::BeNeedDebug) {
        LarkRuntimeDialogHelper::BeNeedDebug = false;
    }
    // Also runs when Publish throws, so a failed publish gives the flag its earlier value back.
    ~QuietCipherLog() { LarkRuntimeDialogHelper::BeNeedDebug = previous; }
    QuietCipherLog(const QuietCipherLog&) = delete;
    QuietCipherLog& operator=(const QuietCipherLog&) = delete;

private:
    bool previous;
};

// A group's name becomes a file name, so a second group of the same name would replace the first
// one's bundle. The encryption is tested because an enum variable can hold a number that none of
// its enumerators has.
void CheckGroups(const std::vector<PublishGroup>& groups) {
    std::vector<std::string> names;
    for (const PublishGroup& group : groups) {
        if (!ContentPublisher::IsPlainName(group.Name))
            throw ContentPublishException(fmt::format("group name \"{}\" is not a plain name", group.Name));
        if (std::find(names.begin(), names.end(), group.Name) != names.end())
            throw ContentPublishException(fmt::format("group name \"{}\" is used twice", group.Name));
        names.push_back(group.Name);
        if (group.Encryption != EncrypyType::None && group.Encryption != EncrypyType::AESStreamProcessor &&
            group.Encryption != EncrypyType::AESStreamProcessorWithSeek) {
            throw ContentPublishException(fmt::format("group \"{}\": unknown encryption {}", group.Name,
                                                      static_cast<int32_t>(group.Encryption)));
        }
    }
}

}  // namespace

PublishResult ContentPublisher::Publish(const std::vector<PublishGroup>& groups,
                                        const PublishOptions& options) {
    CheckGroups(groups);
    BundleCipherSettings keys = options.CipherSettings.value_or(BundleCipherSettings::Current());
    try {
        keys.Validate();
    } catch (const std::exception& e) {
        throw ContentPublishException(std::string("cipher settings: ") + e.what());
    }
    // An unusable key fails here, before any file is written.
    try {
        (void)Engine::ContentCatalog::Sign({}, options.SigningKey);
    } catch (const std::exception& e) {
        throw ContentPublishException(std::string("signing key: ") + e.what());
    }
    const fs::path& out = options.OutFolder;
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) throw ContentPublishException(out.string() + ": " + ec.message());

    QuietCipherLog quiet;
    PublishResult result;
    Json locations = Json::array();
    for (size_t index = 0; index < groups.size(); ++index) {
        const PublishGroup& group = groups[index];
        const std::string bundleName = group.Name + ".bundle";
        Engine::AssetBundleWriter writer(bundleName);
        for (const PublishAsset& asset : group.Assets) {
            try {
                writer.Add(asset.Address, asset.Kind, asset.Bytes);
            } catch (const std::exception& e) {
                throw ContentPublishException(
                    fmt::format("group \"{}\": asset \"{}\": {}", group.Name, asset.Address, e.what()));
            }
        }
        Engine::BundleArchiveInfo info;
        std::vector<uint8_t> archive = writer.ToBytes(&info);
        std::vector<uint8_t> published =
            PublishBundle(archive, group.Encryption, keys, out / bundleName, bundleName);

        PublishedBundle bundle;
        bundle.Name = bundleName;
        bundle.Encryption = group.Encryption;
        bundle.AssetCount = group.Assets.size();
        bundle.Size = published.size();
        bundle.Hash = Engine::WebRequest::ContentHash(published.data(), published.size());
        bundle.Crc = info.Crc;
        bundle.Timeout = group.Timeout.value_or(DefaultTimeout(bundle.Size));
        result.TotalBundleBytes += bundle.Size;

        size_t bundleIndex = locations.size();
        locations.push_back(
            {{"Keys", {bundleName}},
             {"InternalId", (group.Remote ? "{BundleServerUrl}/" : "{LocalBundlePath}/") + bundleName},
             {"ProviderId", ProviderOf(group.Encryption)},
             {"ResourceType", "IAssetBundleResource"},
             {"Data",
              {{"Type", "Lark.LarkAA_AssetBundleRequestOptions"},
               {"Hash", bundle.Hash},
               {"Crc", bundle.Crc},
               {"BundleName", bundleName},
               {"BundleSize", bundle.Size},
               {"Timeout", bundle.Timeout},
               {"RetryCount", group.RetryCount}}}});
        for (const PublishAsset& asset : group.Assets) {
            Json keysOfAsset = Json::array({asset.Address});
            for (const std::string& label : group.Labels)
                keysOfAsset.push_back(label);
            bool scene = asset.Kind == Engine::BundleAssetKind::Scene;
            locations.push_back({{"Keys", keysOfAsset},
                                 {"InternalId", asset.Address},
                                 {"ProviderId", scene ? Engine::ResourceManager::SceneProviderId
                                                      : Engine::ResourceManager::BundledAssetProviderId},
                                 {"ResourceType", scene ? "Scene" : "TextAsset"},
                                 {"Dependencies", {bundleIndex}}});
        }
        result.Bundles.push_back(bundle);
        if (options.OnBundle) options.OnBundle(result.Bundles.back(), index + 1, groups.size());
    }

    Json catalog = {{"LocatorId", Engine::ContentCatalog::MainCatalogId}, {"Locations", locations}};
    std::string json = catalog.dump(1);
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(json.data()), json.size());
    std::string signature = Engine::ContentCatalog::Sign(bytes, options.SigningKey);
    result.LocationCount = locations.size();
    result.CatalogFile = out / "catalog.json";
    result.CatalogHash = Engine::WebRequest::ContentHash(bytes.data(), bytes.size());
    // The hash is what clients poll: it changes last.
    WriteFileAtomically(out / "catalog.sig", signature);
    WriteFileAtomically(result.CatalogFile, json);
    WriteFileAtomically(out / "catalog.hash", result.CatalogHash);
    return result;
}

int32_t ContentPublisher::DefaultTimeout(uint64_t bytes) {
    constexpr uint64_t Day = 86400;
    uint64_t seconds = (bytes + SlowLinkBytesPerSecond - 1) / SlowLinkBytesPerSecond;
    return int32_t(std::clamp<uint64_t>(seconds, MinimumTimeout, Day));
}

SigningKeyPair ContentPublisher::GenerateSigningKey() {
    auto key = Engine::Ed25519Key::Generate();
    return {key.PrivateKeyPem(), key.PublicKeyBase64()};
}

SigningKeyPair ContentPublisher::LoadOrCreateSigningKey(const fs::path& privateKeyFile) {
    std::error_code ec;
    if (fs::exists(privateKeyFile, ec)) {
        try {
            auto key = Engine::Ed25519Key::LoadPrivateKeyPem(privateKeyFile);
            return {key.PrivateKeyPem(), key.PublicKeyBase64()};
        } catch (const std::exception& e) {
            throw ContentPublishException(e.what());
        }
    }
    if (!privateKeyFile.parent_path().empty()) fs::create_directories(privateKeyFile.parent_path(), ec);
    SigningKeyPair pair = GenerateSigningKey();
    // Owner-only from the start; O_EXCL so that a file that appeared meanwhile is never replaced.
    int fd = ::open(privateKeyFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ContentPublishException(privateKeyFile.string() + ": cannot be written (" +
                                      std::strerror(errno) + ")");
    const std::string& pem = pair.PrivateKeyPem;
    size_t written = 0;
    while (written < pem.size()) {
        errno = 0;
        ssize_t n = ::write(fd, pem.data() + written, pem.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    int error = written == pem.size() ? 0 : (errno != 0 ? errno : EIO);
    const bool closed = ::close(fd) == 0;
    if (error == 0 && !closed) error = errno;
    if (error != 0) {
        fs::remove(privateKeyFile, ec);
        throw ContentPublishException(privateKeyFile.string() + ": cannot be written (" +
                                      std::strerror(error) + ")");
    }
    return pair;
}

bool ContentPublisher::IsPlainName(const std::string& name) {
    // These need their own test: all_of is true for an empty name, and both dot names consist of
    // permitted characters. As a slash is not permitted, a name that passes cannot lead out of the
    // output folder.
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        // isalnum is undefined for negative values other than EOF, which a plain char can hold for
        // non-ASCII bytes.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

const char* ContentPublisher::NameOf(EncrypyType kind) {
    switch (kind) {
        case EncrypyType::None:
            return "None";
        case EncrypyType::AESStreamProcessor:
            return "AESStreamProcessor";
        case EncrypyType::AESStreamProcessorWithSeek:
            return "AESStreamProcessorWithSeek";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

// Compares with NameOf, so parsing and printing share one spelling. The match is exact: "none"
// gives nullopt. A new kind must be added to this list as well as to NameOf.
std::optional<EncrypyType> ContentPublisher::ParseEncrypyType(const std::string& text) {
    for (EncrypyType kind :
         {EncrypyType::None, EncrypyType::AESStreamProcessor, EncrypyType::AESStreamProcessorWithSeek}) {
        if (text == NameOf(kind)) return kind;
    }
    return std::nullopt;
}

}  // namespace Lark
