/*
 * Opens an archive of named assets over a seekable stream and reads them on demand. The load
 * functions end in LoadFromStream, which has ReadHeaderAndToc check and index the header and table
 * of contents before an asset can be asked for; the Try forms turn exceptions into null and a
 * message. After that each ReadBytes looks up its entry, seeks, reads the whole asset and checks
 * its CRC. The bundle owns the stream from a successful load on and disposes it in Unload or the
 * destructor; after Unload names can still be listed but nothing can be read.
 */
#include "engine/bundle/AssetBundle.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/bundle/BundleBytes.h"
#include "engine/bundle/Crc32.h"
#include "engine/stream/FileStream.h"

namespace Engine {

namespace {

constexpr std::array<uint8_t, 4> kMagic{'T', 'S', 'L', 'B'};
// Assets are read whole into memory; a table of contents beyond this is not a bundle of ours.
constexpr uint32_t kMaxTocLength = 64u << 20;
// Smallest table entry: kind, name length, at least one name byte, offset, size, CRC.
constexpr uint32_t kMinEntryLength = 1 + 2 + 1 + 8 + 8 + 4;

}  // namespace

AssetBundle::AssetBundle(std::shared_ptr<Stream> bundleStream, std::string sourceName)
    : stream(std::move(bundleStream)), source(std::move(sourceName)) {}

AssetBundle::~AssetBundle() {
    Unload();
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromFile(const std::filesystem::path& path, uint32_t crc) {
    return LoadFromStream(FileStream::OpenRead(path), crc, path.string());
}

std::shared_ptr<AssetBundle> AssetBundle::LoadFromStream(std::shared_ptr<Stream> stream, uint32_t crc,
                                                         std::string source) {
    if (!stream) throw std::invalid_argument("The bundle stream is null.");
    if (!stream->CanRead() || !stream->CanSeek()) {
        throw BundleFormatException("Cannot open bundle '" + source +
                                    "': the stream must be readable and seekable");
    }
    std::shared_ptr<AssetBundle> bundle(new AssetBundle(std::move(stream), std::move(source)));
    try {
        bundle->ReadHeaderAndToc();
        // A crc of 0 asks for no content check. Otherwise the recorded value is compared first, as
        // that needs no further reading, and only a match is followed by a pass over the whole
        // content.
        if (crc != 0) {
            if (bundle->contentCrc != crc) {
                bundle->Fail("CRC mismatch: expected " + std::to_string(crc) + ", the archive records " +
                             std::to_string(bundle->contentCrc));
            }
            uint32_t computed = bundle->ComputeContentCrc();
            if (computed != crc) {
                bundle->Fail("CRC mismatch: expected " + std::to_string(crc) + ", the content gives " +
                             std::to_string(computed));
            }
        }
    } catch (...) {
        // A refused archive does not keep (nor dispose) the caller's stream.
        bundle->stream.reset();
        throw;
    }
    return bundle;
}

std::shared_ptr<AssetBundle> AssetBundle::TryLoadFromFile(const std::filesystem::path& path, uint32_t crc,
                                                          std::string* error) {
    try {
        return LoadFromFile(path, crc);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return nullptr;
    }
}

std::shared_ptr<AssetBundle> AssetBundle::TryLoadFromStream(std::shared_ptr<Stream> stream, uint32_t crc,
                                                            std::string* error) {
    try {
        return LoadFromStream(std::move(stream), crc);
    } catch (const std::exception& e) {
        if (error) *error = e.what();
        return nullptr;
    }
}

void AssetBundle::Fail(const std::string& reason) const {
    throw BundleFormatException("Cannot open bundle '" + source + "': " + reason);
}

// Seeks on every call, so reads may come in any order and none depends on where the last one left
// the stream.
void AssetBundle::ReadAt(uint64_t offset, std::span<uint8_t> buffer) {
    if (!stream) throw ObjectDisposedException();
    stream->SetPosition(static_cast<int64_t>(offset));
    stream->ReadExactly(buffer);
}

void AssetBundle::ReadHeaderAndToc() {
    int64_t streamLength = stream->Length();
    if (streamLength < static_cast<int64_t>(HeaderSize)) {
        Fail("truncated: " + std::to_string(streamLength) + " bytes is shorter than the header");
    }
    std::array<uint8_t, HeaderSize> header{};
    ReadAt(0, header);
    BundleBytes::Reader h(header);
    if (!std::equal(kMagic.begin(), kMagic.end(), header.begin())) Fail("not a bundle archive (bad magic)");
    h.Skip(4);
    uint16_t version = h.U16();
    if (version != FormatVersion) Fail("unsupported format version " + std::to_string(version));
    h.Skip(2);
    archiveLength = h.U64();
    contentCrc = h.U32();
    uint32_t tocLength = h.U32();
    uint32_t tocCrc = h.U32();
    uint32_t count = h.U32();
    h.Skip(4);
    uint32_t headerCrc = h.U32();
    // The CRC covers the 36 bytes before it: 16 up to the end of archiveLength, then five 4-byte
    // fields. The lengths and the count are used only after it matches.
    if (headerCrc != Crc32::Compute(std::span(header).first(36))) Fail("header CRC mismatch");
    // A stream longer than the archive is accepted; no entry may reach the bytes past
    // archiveLength.
    if (archiveLength > static_cast<uint64_t>(streamLength)) {
        Fail("truncated: the header records " + std::to_string(archiveLength) + " bytes, the stream holds " +
             std::to_string(streamLength));
    }
    if (tocLength > kMaxTocLength || HeaderSize + uint64_t{tocLength} > archiveLength) {
        Fail("the table of contents does not fit in the archive");
    }
    // An entry takes at least 24 bytes, so a 100-byte table can hold 4 at most. Checking now keeps
    // a wrong count from reserving a huge vector below.
    if (count > tocLength / kMinEntryLength) Fail("the asset count does not fit in the table of contents");

    std::vector<uint8_t> toc(tocLength);
    ReadAt(HeaderSize, toc);
    if (Crc32::Compute(toc) != tocCrc) Fail("table of contents CRC mismatch");

    BundleBytes::Reader t(toc);
    uint64_t dataStart = HeaderSize + uint64_t{tocLength};
    try {
        name = t.String();
        entries.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            BundleEntry entry;
            uint8_t kind = t.U8();
            // Scene has to stay the highest kind, since everything above it is refused.
            if (kind > static_cast<uint8_t>(BundleAssetKind::Scene))
                Fail("unknown asset kind " + std::to_string(kind));
            entry.Kind = static_cast<BundleAssetKind>(kind);
            entry.Name = t.String();
            entry.Offset = t.U64();
            entry.Size = t.U64();
            entry.Crc = t.U32();
            if (entry.Name.empty()) Fail("an asset has an empty name");
            // Offset is compared first so that the subtraction cannot wrap. In a 1,000-byte
            // archive an asset at 900 may have 100 bytes but not 101; an empty one may sit at
            // 1,000.
            if (entry.Offset < dataStart || entry.Offset > archiveLength ||
                entry.Size > archiveLength - entry.Offset) {
                Fail("asset '" + entry.Name + "' lies outside the archive");
            }
            entries.push_back(std::move(entry));
        }
    } catch (const BundleBytes::Truncated&) {
        Fail("the table of contents is truncated");
    }
    if (!t.AtEnd()) Fail("the table of contents has trailing bytes");
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!byName.emplace(entries[i].Name, i).second)
            Fail("duplicate asset name '" + entries[i].Name + "'");
    }
}

// The pointer goes into entries, which stays unchanged once loading is done, so it holds as long
// as the bundle does, even after Unload.
const BundleEntry* AssetBundle::Find(std::string_view assetName) const {
    auto it = byName.find(assetName);
    return it == byName.end() ? nullptr : &entries[it->second];
}

std::vector<std::string> AssetBundle::GetAllAssetNames() const {
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        if (entry.Kind != BundleAssetKind::Scene) names.push_back(entry.Name);
    }
    return names;
}

std::vector<std::string> AssetBundle::GetAllScenePaths() const {
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        if (entry.Kind == BundleAssetKind::Scene) names.push_back(entry.Name);
    }
    return names;
}

std::vector<uint8_t> AssetBundle::ReadBytes(std::string_view assetName) {
    const BundleEntry* entry = Find(assetName);
    if (!entry)
        throw std::out_of_range("Bundle '" + name + "' has no asset '" + std::string(assetName) + "'");
    // The name is looked up first, so an unknown one gives std::out_of_range even after Unload; a
    // known one stops here, before memory for the asset is allocated.
    if (!stream) throw ObjectDisposedException();
    std::vector<uint8_t> bytes(entry->Size);
    ReadAt(entry->Offset, bytes);
    if (Crc32::Compute(bytes) != entry->Crc) {
        throw BundleFormatException("Bundle '" + source + "': asset '" + entry->Name + "' fails its CRC");
    }
    return bytes;
}

// Hands the bytes over as they are: nothing is decoded, and a byte order mark or zero byte stays
// in the string.
std::string AssetBundle::ReadText(std::string_view assetName) {
    auto bytes = ReadBytes(assetName);
    return {bytes.begin(), bytes.end()};
}

uint32_t AssetBundle::ComputeContentCrc() {
    if (!stream) throw ObjectDisposedException();
    std::vector<uint8_t> buffer(64 * 1024);
    uint32_t crc = 0;
    // The CRC starts right after the header, so it includes the table of contents, and stops at
    // archiveLength. A stretch of 150,000 bytes is fed to the running value as 65,536, 65,536 and
    // 18,928.
    for (uint64_t at = HeaderSize; at < archiveLength;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), archiveLength - at));
        ReadAt(at, std::span(buffer).first(n));
        crc = Crc32::Update(crc, std::span(buffer).first(n));
        at += n;
    }
    return crc;
}

void AssetBundle::Unload() {
    if (!stream) return;
    // Moving the stream out before disposing it makes a second call, including the destructor's,
    // return at once.
    auto held = std::move(stream);
    stream.reset();
    held->Dispose();
}

}  // namespace Engine
