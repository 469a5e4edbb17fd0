/*
 * Collects named assets in memory and lays them out as one archive. Adding an asset checks its
 * name and copies its bytes, so the caller's buffer may go away afterwards. Both write calls go
 * through ToBytes, which works out the size of the table of contents first, then appends the asset
 * bytes, and fills in the header last. Building the archive changes no state, so more assets can
 * be added and it can be built again.
 */
#include "engine/bundle/AssetBundleWriter.h"

#include <algorithm>
#include <limits>

#include "engine/bundle/BundleBytes.h"
#include "engine/bundle/Crc32.h"
#include "engine/stream/FileStream.h"

namespace Engine {

AssetBundleWriter::AssetBundleWriter(std::string bundleName) : name(std::move(bundleName)) {
    if (name.size() > 0xffff) throw std::invalid_argument("Bundle name longer than 65535 bytes");
}

void AssetBundleWriter::Add(std::string_view assetName, BundleAssetKind kind,
                            std::span<const uint8_t> bytes) {
    if (assetName.empty()) throw std::invalid_argument("An asset name must not be empty");
    if (assetName.size() > 0xffff) throw std::invalid_argument("Asset name longer than 65535 bytes");
    // This compares by enum order, so Scene has to stay the highest kind for the check to hold.
    if (kind > BundleAssetKind::Scene) throw std::invalid_argument("Unknown asset kind");
    // One set covers every kind: a text and a scene cannot share a name.
    if (!names.emplace(assetName).second) {
        throw std::invalid_argument("Duplicate asset name '" + std::string(assetName) + "'");
    }
    assets.push_back({std::string(assetName), kind, {bytes.begin(), bytes.end()}});
}

void AssetBundleWriter::AddText(std::string_view assetName, std::string_view text) {
    Add(assetName, BundleAssetKind::Text,
        std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

void AssetBundleWriter::AddScene(std::string_view scenePath, std::string_view sceneDocument) {
    Add(scenePath, BundleAssetKind::Scene,
        std::span(reinterpret_cast<const uint8_t*>(sceneDocument.data()), sceneDocument.size()));
}

std::vector<uint8_t> AssetBundleWriter::ToBytes(BundleArchiveInfo* info) const {
    // The table of contents first, to learn where the asset bytes begin.
    size_t tocLength = 2 + name.size();
    for (const auto& asset : assets)
        tocLength += 1 + 2 + asset.Name.size() + 8 + 8 + 4;
    if (tocLength > std::numeric_limits<uint32_t>::max())
        throw std::length_error("Table of contents too large");

    BundleBytes::Writer toc;
    toc.String(name);
    // Offsets count from the start of the archive, not from the stream position it is written at.
    // With bundle name "ui" and one asset "a.txt", the table takes 4 + 28 = 32 bytes, so the asset
    // starts at 72.
    uint64_t offset = AssetBundle::HeaderSize + tocLength;
    for (const auto& asset : assets) {
        toc.U8(static_cast<uint8_t>(asset.Kind));
        toc.String(asset.Name);
        toc.U64(offset);
        toc.U64(asset.Bytes.size());
        toc.U32(Crc32::Compute(asset.Bytes));
        offset += asset.Bytes.size();
    }

    // Forty zero bytes hold the header's place until the length and the CRCs are known.
    std::vector<uint8_t> archive(AssetBundle::HeaderSize);
    archive.reserve(offset);
    archive.insert(archive.end(), toc.bytes.begin(), toc.bytes.end());
    for (const auto& asset : assets)
        archive.insert(archive.end(), asset.Bytes.begin(), asset.Bytes.end());
    uint32_t contentCrc = Crc32::Compute(std::span(archive).subspan(AssetBundle::HeaderSize));

    BundleBytes::Writer header;
    for (char c : std::string_view("TSLB"))
        header.U8(static_cast<uint8_t>(c));
    header.U16(AssetBundle::FormatVersion);
    header.U16(0);
    header.U64(archive.size());
    header.U32(contentCrc);
    header.U32(static_cast<uint32_t>(tocLength));
    header.U32(Crc32::Compute(toc.bytes));
    // An entry takes at least 24 bytes of the table, so the limit on the table's length also keeps
    // this count within 32 bits.
    header.U32(static_cast<uint32_t>(assets.size()));
    header.U32(0);
    // The argument is computed before U32 appends anything, so the CRC covers exactly the first 36
    // bytes.
    header.U32(Crc32::Compute(header.bytes));
    std::copy(header.bytes.begin(), header.bytes.end(), archive.begin());

    if (info) *info = {archive.size(), contentCrc};
    return archive;
}

void AssetBundleWriter::Reseal(std::span<uint8_t> archive) {
    if (archive.size() < AssetBundle::HeaderSize) return;
    auto put32 = [&](size_t at, uint32_t value) {
        for (size_t i = 0; i < 4; ++i)
            archive[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    BundleBytes::Reader header(archive.first(AssetBundle::HeaderSize));
    header.Skip(8);
    uint64_t length = header.U64();
    header.Skip(4);
    uint64_t tocLength = header.U32();
    auto body = archive.subspan(AssetBundle::HeaderSize);
    // The inner min stops the subtraction from wrapping: a recorded length of 10 gives 0 bytes,
    // and 100 gives 60, or the whole body if that is shorter.
    put32(16, Crc32::Compute(body.first(std::min<uint64_t>(
                  body.size(), length - std::min<uint64_t>(length, AssetBundle::HeaderSize)))));
    put32(24, Crc32::Compute(body.first(std::min<uint64_t>(body.size(), tocLength))));
    // This must come last, because the header CRC covers the two values just written at 16 and 24.
    put32(36, Crc32::Compute(archive.first(36)));
}

BundleArchiveInfo AssetBundleWriter::WriteTo(Stream& stream) const {
    BundleArchiveInfo info;
    auto archive = ToBytes(&info);
    stream.Write(std::span<const uint8_t>(archive));
    return info;
}

BundleArchiveInfo AssetBundleWriter::WriteToFile(const std::filesystem::path& path) const {
    auto file = FileStream::Create(path);
    auto info = WriteTo(*file);
    file->Dispose();
    return info;
}

}  // namespace Engine
