// tessel-content build --content DIR --layout FILE --out DIR --signing-key FILE [--cipher-settings FILE]
//
// Layout (JSON):
//   {
//     "groups": [
//       { "name": "ui", "encryption": "AESStreamProcessorWithSeek", "remote": true, "labels": ["ui"],
//         "retryCount": 2, "timeout": 0,
//         "assets": ["Assets/Bundles/UI/Title.txt", {"path": "UI/Main.scene", "address": "Main", "kind":
//         "scene"}], "folders": ["Assets/Bundles/Code"] }
//     ]
//   }
// An asset's path is relative to the content folder and must stay inside it; its address defaults to
// the path; its kind is "raw" (default), "text" or "scene". A folder adds every file under it, by
// path. Remote bundles are addressed as "{BundleServerUrl}/<group>.bundle", local ones as
// "{LocalBundlePath}/<group>.bundle"; the client sets both placeholders.
//
// Output: <group>.bundle for every group, catalog.json, catalog.hash (content hash of catalog.json)
// and catalog.sig (its Ed25519 signature with the signing key: 64 hex digits or PEM).
// The bundle hash in the catalog is the content hash of the bundle file as published (enciphered).

#include "Commands.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "content/AESStreamProcessor.h"
#include "content/AESStreamProcessorWithSeek.h"
#include "content/BundleCipherSettings.h"
#include "content/EncrypyType.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "engine/bundle/AssetBundleWriter.h"
#include "engine/catalog/ContentCatalog.h"
#include "engine/catalog/ResourceManager.h"
#include "engine/stream/FileStream.h"
#include "engine/web/WebRequest.h"

namespace TesselContent {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

struct BuildOptions {
    std::string contentFolder;
    std::string layoutFile;
    std::string outFolder;
    std::string signingKeyFile;
    std::string cipherSettingsFile;
};

// A failure that names the file it is about.
class BuildError : public std::runtime_error {
public:
    BuildError(const fs::path& file, const std::string& why)
        : std::runtime_error(file.string() + ": " + why) {}
};

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BuildError(path, "cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw BuildError(path, "cannot be read");
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw BuildError(path, "cannot be written");
}

bool IsSafeName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
    });
}

// The file of `relative` inside `root`; refuses paths that leave it.
fs::path Inside(const fs::path& root, const std::string& relative, const fs::path& layout) {
    fs::path candidate = fs::weakly_canonical(root / relative);
    fs::path base = fs::weakly_canonical(root);
    auto [end, _] = std::mismatch(base.begin(), base.end(), candidate.begin(), candidate.end());
    if (end != base.end() || fs::path(relative).is_absolute())
        throw BuildError(layout, fmt::format("asset path \"{}\" leaves the content folder", relative));
    return candidate;
}

Lark::EncrypyType ParseEncryption(const std::string& text, const fs::path& layout) {
    if (text == "None") return Lark::EncrypyType::None;
    if (text == "AESStreamProcessor") return Lark::EncrypyType::AESStreamProcessor;
    if (text == "AESStreamProcessorWithSeek") return Lark::EncrypyType::AESStreamProcessorWithSeek;
    throw BuildError(layout, fmt::format("unknown encryption \"{}\" (None, AESStreamProcessor, "
                                         "AESStreamProcessorWithSeek)",
                                         text));
}

const char* ProviderOf(Lark::EncrypyType kind) {
    switch (kind) {
        case Lark::EncrypyType::AESStreamProcessor:
            return "Lark.LarkAAEncrypt_AssetBundleProvider_AES";
        case Lark::EncrypyType::AESStreamProcessorWithSeek:
            return "Lark.LarkAAEncrypt_AssetBundleProvider_AESWithSeek";
        default:
            return "Lark.LarkAAEncrypt_AssetBundleProvider";
    }
}

struct AssetItem {
    std::string address;
    fs::path file;
    Engine::BundleAssetKind kind = Engine::BundleAssetKind::Raw;
};

std::vector<AssetItem> CollectAssets(const Json& group, const fs::path& root, const fs::path& layout) {
    std::vector<AssetItem> items;
    for (const auto& entry : group.value("assets", Json::array())) {
        AssetItem item;
        std::string path;
        if (entry.is_string()) {
            path = entry.get<std::string>();
        } else if (entry.is_object() && entry.contains("path") && entry["path"].is_string()) {
            path = entry["path"].get<std::string>();
            item.address = entry.value("address", "");
            std::string kind = entry.value("kind", "raw");
            if (kind == "text") {
                item.kind = Engine::BundleAssetKind::Text;
            } else if (kind == "scene") {
                item.kind = Engine::BundleAssetKind::Scene;
            } else if (kind != "raw") {
                throw BuildError(layout, fmt::format("unknown asset kind \"{}\"", kind));
            }
        } else {
            throw BuildError(layout, "an asset is neither a path nor an object with a \"path\"");
        }
        item.file = Inside(root, path, layout);
        if (item.address.empty()) item.address = path;
        items.push_back(std::move(item));
    }
    for (const auto& folder : group.value("folders", Json::array())) {
        if (!folder.is_string()) throw BuildError(layout, "a folder is not a text");
        fs::path dir = Inside(root, folder.get<std::string>(), layout);
        if (!fs::is_directory(dir)) throw BuildError(dir, "is not a folder");
        std::vector<fs::path> files;
        for (const auto& file : fs::recursive_directory_iterator(dir))
            if (file.is_regular_file()) files.push_back(file.path());
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
            items.push_back({fs::relative(file, fs::weakly_canonical(root)).generic_string(), file});
    }
    return items;
}

// Writes the archive through the group's cipher; returns the published bytes.
std::vector<uint8_t> Publish(const std::vector<uint8_t>& archive, Lark::EncrypyType kind, const fs::path& out,
                             const std::string& id) {
    if (kind == Lark::EncrypyType::None) {
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(archive.data()), std::streamsize(archive.size()));
        file.close();
        if (!file) throw BuildError(out, "cannot be written");
        return archive;
    }
    ET::Ref<Lark::DataConverterBase> cipher;
    if (kind == Lark::EncrypyType::AESStreamProcessor) {
        cipher = new Lark::AESStreamProcessor();
    } else {
        cipher = new Lark::AESStreamProcessorWithSeek();
    }
    try {
        auto file =
            std::make_shared<Engine::FileStream>(out, Engine::FileMode::Create, Engine::FileAccess::Write);
        auto stream = cipher->CreateWriteStream(file, id);
        stream->Write(std::span<const uint8_t>(archive));
        stream->Dispose();
    } catch (const std::exception& e) {
        throw BuildError(out, e.what());
    }
    return ReadBytes(out);
}

int RunBuild(const BuildOptions& options) {
    fs::path root = options.contentFolder;
    fs::path layoutPath = options.layoutFile;
    fs::path out = options.outFolder;
    if (!fs::is_directory(root)) throw BuildError(root, "is not a folder");
    Json layout = Json::parse(ReadText(layoutPath), nullptr, false);
    if (layout.is_discarded() || !layout.is_object()) throw BuildError(layoutPath, "is not a JSON object");
    std::string signingKey = ReadText(options.signingKeyFile);
    // The ciphers' timed log lines are for the client; the tool prints its own progress.
    Lark::LarkRuntimeDialogHelper::BeNeedDebug = false;
    if (!options.cipherSettingsFile.empty()) {
        Json settings = Json::parse(ReadText(options.cipherSettingsFile), nullptr, false);
        if (settings.is_discarded()) throw BuildError(options.cipherSettingsFile, "is not JSON");
        Lark::BundleCipherSettings::SetCurrent(
            Lark::BundleCipherSettings::FromJson(nlohmann::json::parse(settings.dump())));
    }
    std::error_code ec;
    fs::create_directories(out, ec);
    if (ec) throw BuildError(out, ec.message());

    const auto& groups = layout.value("groups", Json::array());
    if (!groups.is_array()) throw BuildError(layoutPath, "\"groups\" is not a list");
    Json locations = Json::array();
    size_t index = 0;
    for (const auto& group : groups) {
        ++index;
        if (!group.is_object()) throw BuildError(layoutPath, "a group is not an object");
        std::string name = group.value("name", "");
        if (!IsSafeName(name))
            throw BuildError(layoutPath, fmt::format("group name \"{}\" is not a plain name", name));
        auto kind = ParseEncryption(group.value("encryption", "AESStreamProcessorWithSeek"), layoutPath);
        bool remote = group.value("remote", true);
        std::string bundleName = name + ".bundle";
        auto items = CollectAssets(group, root, layoutPath);

        Engine::AssetBundleWriter writer(bundleName);
        for (const auto& item : items) {
            auto bytes = ReadBytes(item.file);
            try {
                writer.Add(item.address, item.kind, bytes);
            } catch (const std::exception& e) {
                throw BuildError(item.file, e.what());
            }
        }
        Engine::BundleArchiveInfo info;
        std::vector<uint8_t> archive = writer.ToBytes(&info);
        std::vector<uint8_t> published = Publish(archive, kind, out / bundleName, bundleName);
        std::string hash = Engine::WebRequest::ContentHash(published.data(), published.size());
        std::cout << fmt::format("[{}/{}] {} ({} assets, {} bytes, {})", index, groups.size(), bundleName,
                                 items.size(), published.size(),
                                 group.value("encryption", "AESStreamProcessorWithSeek"))
                  << std::endl;

        size_t bundleIndex = locations.size();
        locations.push_back(
            {{"Keys", {bundleName}},
             {"InternalId", (remote ? "{BundleServerUrl}/" : "{LocalBundlePath}/") + bundleName},
             {"ProviderId", ProviderOf(kind)},
             {"ResourceType", "IAssetBundleResource"},
             {"Data",
              {{"Type", "Lark.LarkAA_AssetBundleRequestOptions"},
               {"Hash", hash},
               {"Crc", info.Crc},
               {"BundleName", bundleName},
               {"BundleSize", published.size()},
               {"Timeout", group.value("timeout", 0)},
               {"RetryCount", group.value("retryCount", 0)}}}});
        for (const auto& item : items) {
            Json keys = Json::array({item.address});
            for (const auto& label : group.value("labels", Json::array()))
                keys.push_back(label);
            bool scene = item.kind == Engine::BundleAssetKind::Scene;
            locations.push_back({{"Keys", keys},
                                 {"InternalId", item.address},
                                 {"ProviderId", scene ? Engine::ResourceManager::SceneProviderId
                                                      : Engine::ResourceManager::BundledAssetProviderId},
                                 {"ResourceType", scene ? "Scene" : "TextAsset"},
                                 {"Dependencies", {bundleIndex}}});
        }
    }
    Json catalog = {{"LocatorId", Engine::ContentCatalog::MainCatalogId}, {"Locations", locations}};
    std::string json = catalog.dump(1);
    std::vector<uint8_t> bytes(json.begin(), json.end());
    std::string signature;
    try {
        signature = Engine::ContentCatalog::Sign(bytes, signingKey);
    } catch (const std::exception& e) {
        throw BuildError(options.signingKeyFile, e.what());
    }
    WriteText(out / "catalog.json", json);
    WriteText(out / "catalog.hash", Engine::WebRequest::ContentHash(bytes.data(), bytes.size()));
    WriteText(out / "catalog.sig", signature);
    std::cout << fmt::format("catalog: {} locations, {}", locations.size(), (out / "catalog.json").string())
              << std::endl;
    return 0;
}

}  // namespace

Command AddBuildCommand(CLI::App& app) {
    auto options = std::make_shared<BuildOptions>();
    CLI::App* build = app.add_subcommand("build", "Build bundles, the catalog, its hash and signature");
    build->add_option("--content", options->contentFolder, "Content folder")
        ->required()
        ->check(CLI::ExistingDirectory);
    build->add_option("--layout", options->layoutFile, "Layout file (JSON)")
        ->required()
        ->check(CLI::ExistingFile);
    build->add_option("--out", options->outFolder, "Output folder")->required();
    build->add_option("--signing-key", options->signingKeyFile, "Ed25519 private key file (hex or PEM)")
        ->required()
        ->check(CLI::ExistingFile);
    build
        ->add_option("--cipher-settings", options->cipherSettingsFile,
                     "JSON with BundleAESKey, BundleSeekPassword, BundleSeekSalt")
        ->check(CLI::ExistingFile);
    return {build, [options] { return RunBuild(*options); }};
}

}  // namespace TesselContent
