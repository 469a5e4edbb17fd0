// tessel-content build --content DIR --layout FILE --out DIR --signing-key FILE [--cipher-settings FILE]
//
// Layout (JSON; the format and its checks are in docs/content-layout.md and BuildInputs.h):
//   {
//     "groups": [
//       { "name": "ui", "encryption": "AESStreamProcessorWithSeek", "remote": true, "labels": ["ui"],
//         "retryCount": 2, "timeout": 120,
//         "assets": ["Assets/Bundles/UI/Title.txt", {"path": "UI/Main.scene", "address": "Main", "kind":
//         "scene"}], "folders": ["Assets/Bundles/Code"] }
//     ]
//   }
// An asset's path is relative to the content folder and must stay inside it; its address defaults to
// the path; its kind is "raw" (default), "text" or "scene". A folder adds every file under it, by
// path. Remote bundles are addressed as "{BundleServerUrl}/<group>.bundle", local ones as
// "{LocalBundlePath}/<group>.bundle"; the client sets both placeholders.
//
// "timeout" is the bundle's download time-out in seconds (the stall limit and the whole request's
// limit; 0: none). Without it the time-out covers the bundle at 64 KiB/s, at least 60 s; the
// summary line of each bundle shows the one it got.
//
// Output: <group>.bundle for every group, catalog.json, catalog.hash (content hash of catalog.json)
// and catalog.sig (its Ed25519 signature with the signing key: 64 hex digits or PEM).
// The bundle hash in the catalog is the content hash of the bundle file as published (enciphered).
// This command reads the layout and the files; Lark::ContentPublisher writes the output.

#include "BuildInputs.h"
#include "Commands.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "content/BundleCipherSettings.h"
#include "content/ContentPublisher.h"
#include "content/EncrypyType.h"

namespace TesselContent {

namespace fs = std::filesystem;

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
    if (auto kind = Lark::ContentPublisher::ParseEncrypyType(text)) return *kind;
    throw BuildError(layout, fmt::format("unknown encryption \"{}\" (None, AESStreamProcessor, "
                                         "AESStreamProcessorWithSeek)",
                                         text));
}

// Reads the assets of a layout group, by path and by folder, with their bytes.
std::vector<Lark::PublishAsset> CollectAssets(const Json& group, const fs::path& root,
                                              const fs::path& layout) {
    std::vector<Lark::PublishAsset> items;
    for (const auto& entry : group.value("assets", Json::array())) {
        Lark::PublishAsset item;
        std::string path;
        if (entry.is_string()) {
            path = entry.get<std::string>();
        } else if (entry.is_object() && entry.contains("path") && entry["path"].is_string()) {
            path = entry["path"].get<std::string>();
            item.Address = entry.value("address", "");
            std::string kind = entry.value("kind", "raw");
            if (kind == "text") {
                item.Kind = Engine::BundleAssetKind::Text;
            } else if (kind == "scene") {
                item.Kind = Engine::BundleAssetKind::Scene;
            } else if (kind != "raw") {
                throw BuildError(layout, fmt::format("unknown asset kind \"{}\"", kind));
            }
        } else {
            throw BuildError(layout, "an asset is neither a path nor an object with a \"path\"");
        }
        item.Bytes = ReadBytes(Inside(root, path, layout));
        if (item.Address.empty()) item.Address = path;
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
        for (const auto& file : files) {
            Lark::PublishAsset item;
            item.Address = fs::relative(file, fs::weakly_canonical(root)).generic_string();
            item.Bytes = ReadBytes(file);
            items.push_back(std::move(item));
        }
    }
    return items;
}

std::vector<Lark::PublishGroup> ReadLayout(const fs::path& root, const fs::path& layoutPath) {
    const Json layout = ReadLayoutFile(layoutPath);
    const auto& groups = layout.value("groups", Json::array());
    if (!groups.is_array()) throw BuildError(layoutPath, "\"groups\" is not a list");
    std::vector<Lark::PublishGroup> result;
    for (const auto& group : groups) {
        if (!group.is_object()) throw BuildError(layoutPath, "a group is not an object");
        Lark::PublishGroup publish;
        publish.Name = group.value("name", "");
        if (!Lark::ContentPublisher::IsPlainName(publish.Name))
            throw BuildError(layoutPath, fmt::format("group name \"{}\" is not a plain name", publish.Name));
        publish.Encryption =
            ParseEncryption(group.value("encryption", "AESStreamProcessorWithSeek"), layoutPath);
        publish.Remote = group.value("remote", true);
        for (const auto& label : group.value("labels", Json::array())) {
            if (!label.is_string()) throw BuildError(layoutPath, "a label is not a text");
            publish.Labels.push_back(label.get<std::string>());
        }
        publish.RetryCount = group.value("retryCount", 0);
        if (auto timeout = group.find("timeout"); timeout != group.end()) {
            if (!timeout->is_number_integer() || timeout->get<int64_t>() < 0 ||
                timeout->get<int64_t>() > 86400)
                throw BuildError(layoutPath, "\"timeout\" is not a number of seconds from 0 to 86400");
            publish.Timeout = timeout->get<int32_t>();
        }
        publish.Assets = CollectAssets(group, root, layoutPath);
        result.push_back(std::move(publish));
    }
    return result;
}

int RunBuild(const BuildOptions& options) {
    fs::path root = options.contentFolder;
    if (!fs::is_directory(root)) throw BuildError(root, "is not a folder");
    Lark::PublishOptions publish;
    publish.OutFolder = options.outFolder;
    publish.SigningKey = ReadText(options.signingKeyFile);
    if (!options.cipherSettingsFile.empty())
        publish.CipherSettings = ReadCipherSettingsFile(options.cipherSettingsFile);
    std::vector<Lark::PublishGroup> groups = ReadLayout(root, options.layoutFile);
    std::vector<Lark::EncrypyType> encryptions;
    for (const auto& group : groups) {
        encryptions.push_back(group.Encryption);
        // Published as it is, but seldom meant: an empty folder, or tables not compiled yet.
        if (group.Assets.empty())
            std::cerr << fmt::format(
                             "tessel-content: warning: group \"{}\" has no assets (its folders are "
                             "empty and it lists none)",
                             group.Name)
                      << std::endl;
    }
    for (const std::string& warning : DefaultKeyWarnings(
             publish.CipherSettings.value_or(Lark::BundleCipherSettings::Current()), encryptions))
        std::cerr << "tessel-content: warning: " << warning << std::endl;
    publish.OnBundle = [](const Lark::PublishedBundle& bundle, size_t index, size_t count) {
        std::string timeout =
            bundle.Timeout > 0 ? fmt::format("time-out {} s", bundle.Timeout) : "no time-out";
        std::cout << fmt::format("[{}/{}] {} ({} assets, {} bytes, {}, {})", index, count, bundle.Name,
                                 bundle.AssetCount, bundle.Size,
                                 Lark::ContentPublisher::NameOf(bundle.Encryption), timeout)
                  << std::endl;
    };
    Lark::PublishResult result;
    try {
        result = Lark::ContentPublisher::Publish(groups, publish);
    } catch (const Lark::ContentPublishException& e) {
        // The signing key's problems name its file, as every other input's do.
        std::string why = e.what();
        if (why.starts_with("signing key: ")) throw BuildError(options.signingKeyFile, why.substr(13));
        throw;
    }
    std::cout << fmt::format("catalog: {} locations, {}", result.LocationCount, result.CatalogFile.string())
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
        ->add_option(
            "--cipher-settings", options->cipherSettingsFile,
            "JSON with BundleAESKey, BundleSeekPassword, BundleSeekSalt (default: the built-in keys, "
            "which are public)")
        ->check(CLI::ExistingFile);
    return {build, [options] { return RunBuild(*options); }};
}

}  // namespace TesselContent
