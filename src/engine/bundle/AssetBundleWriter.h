#pragma once
// Builds an asset bundle archive (the format is described in AssetBundle.h) for the content tools
// and the tests. Assets are collected in memory, then written in the order they were added, right
// after the table of contents.
//
//   Engine::AssetBundleWriter writer("ui");
//   writer.AddText("Assets/Bundles/UI/Title.txt", "Tessel");
//   auto info = writer.WriteToFile("ui.bundle");   // info.Crc goes into the catalog's options
//
// Names must be non-empty, unique and at most 65535 bytes (std::invalid_argument otherwise).
// Not thread-safe.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/bundle/AssetBundle.h"
#include "engine/stream/Stream.h"

namespace Engine {

// What a written archive is: its length and its content CRC (the value a catalog records).
struct BundleArchiveInfo {
    uint64_t Length = 0;
    uint32_t Crc = 0;
};

class AssetBundleWriter {
public:
    explicit AssetBundleWriter(std::string bundleName);

    void Add(std::string_view assetName, BundleAssetKind kind, std::span<const uint8_t> bytes);
    void AddBytes(std::string_view assetName, std::span<const uint8_t> bytes) {
        Add(assetName, BundleAssetKind::Raw, bytes);
    }
    void AddText(std::string_view assetName, std::string_view text);
    void AddScene(std::string_view scenePath, std::string_view sceneDocument);

    [[nodiscard]] size_t Count() const { return assets.size(); }

    // The whole archive.
    [[nodiscard]] std::vector<uint8_t> ToBytes(BundleArchiveInfo* info = nullptr) const;
    // Writes the archive at the stream's current position.
    BundleArchiveInfo WriteTo(Stream& stream) const;
    // Writes the archive to a new or truncated file (IOException when it cannot).
    BundleArchiveInfo WriteToFile(const std::filesystem::path& path) const;

    // Recomputes the three CRCs of an archive's header (table of contents, content, header) from the
    // bytes as they are now, so that tests and the fuzzer can reach the reader's checks behind them.
    // Bytes that the recorded lengths place outside `archive` are left out; shorter than a header:
    // nothing changes.
    static void Reseal(std::span<uint8_t> archive);

private:
    struct Pending {
        std::string Name;
        BundleAssetKind Kind;
        std::vector<uint8_t> Bytes;
    };

    std::string name;
    std::vector<Pending> assets;
    std::unordered_set<std::string> names;
};

}  // namespace Engine
