#pragma once
// An asset bundle: our archive of named assets (raw bytes, text, scenes), opened from a file or from
// any seekable stream and read on demand: opening reads only the header and the table of contents;
// each asset's bytes are read from the stream when asked for.
//
// Archive layout (all integers little-endian), starting at position 0 of the stream:
//
//   header, 40 bytes
//     0  "TSLB"                      magic
//     4  u16 version                 1
//     6  u16 reserved                0
//     8  u64 archive length          header + table of contents + asset bytes
//    16  u32 content CRC             CRC-32 of bytes [40, archive length)
//    20  u32 toc length              bytes of the table of contents
//    24  u32 toc CRC                 CRC-32 of the table of contents
//    28  u32 asset count
//    32  u32 reserved                0
//    36  u32 header CRC              CRC-32 of bytes [0, 36)
//   table of contents, at 40
//     u16 length + UTF-8 bundle name
//     per asset: u8 kind (0 raw, 1 text, 2 scene), u16 length + UTF-8 name, u64 offset (from the
//     start of the archive), u64 size, u32 CRC-32 of the asset's bytes
//   asset bytes, anywhere in [40 + toc length, archive length)
//
// The CRC a catalog's bundle options carry, and the CRC Open() checks when given one, is the
// content CRC: the CRC-32 of the plain (deciphered) archive after its 40-byte header, up to the
// recorded archive length. It does not cover the header, nor any bytes after the archive: a stream
// may be longer than the archive (the whole-stream cipher leaves the zero padding of its last block)
// and those bytes are ignored.
//
// Checks: the header, its CRC and the table of contents (with its CRC) are checked at every open;
// a stream shorter than the recorded length, an entry outside the archive, overlapping the table,
// a duplicate or empty name, or anything malformed is refused with BundleFormatException, and
// nothing is ever read past the recorded end. Opening with an expected CRC (not 0) also reads the
// whole archive once and refuses it unless both the recorded and the computed content CRC match.
// Every asset read checks the asset's own CRC.
//
// Ownership: the bundle shares its stream and reads it (seeking it) until Unload(), which disposes
// the stream. Nobody else should move that stream's position while the bundle is open.
// Main thread only (one user of the stream at a time).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/stream/Stream.h"

namespace Engine {

// A stream that is not a valid archive, or an asset whose bytes are damaged.
class BundleFormatException : public IOException {
public:
    using IOException::IOException;
};

enum class BundleAssetKind : uint8_t { Raw = 0, Text = 1, Scene = 2 };

struct BundleEntry {
    std::string Name;
    BundleAssetKind Kind = BundleAssetKind::Raw;
    uint64_t Offset = 0;
    uint64_t Size = 0;
    uint32_t Crc = 0;
};

class AssetBundle {
public:
    static constexpr uint32_t HeaderSize = 40;
    static constexpr uint16_t FormatVersion = 1;

    // Opens the archive at `path`. `crc` 0 skips the whole-archive check.
    // Raises BundleFormatException (invalid archive) or IOException (the file cannot be read).
    static std::shared_ptr<AssetBundle> LoadFromFile(const std::filesystem::path& path, uint32_t crc = 0);
    // Opens the archive that starts at position 0 of `stream`, which must be able to read and seek.
    // `source` names the stream in error messages.
    static std::shared_ptr<AssetBundle> LoadFromStream(std::shared_ptr<Stream> stream, uint32_t crc = 0,
                                                       std::string source = "stream");
    // The same, reporting failure as a value: null, with the reason in `error` if given.
    static std::shared_ptr<AssetBundle> TryLoadFromFile(const std::filesystem::path& path, uint32_t crc = 0,
                                                        std::string* error = nullptr);
    static std::shared_ptr<AssetBundle> TryLoadFromStream(std::shared_ptr<Stream> stream, uint32_t crc = 0,
                                                          std::string* error = nullptr);

    ~AssetBundle();
    AssetBundle(const AssetBundle&) = delete;
    AssetBundle& operator=(const AssetBundle&) = delete;

    [[nodiscard]] const std::string& Name() const { return name; }
    [[nodiscard]] uint64_t ArchiveLength() const { return archiveLength; }
    [[nodiscard]] uint32_t ContentCrc() const { return contentCrc; }
    // The entries in archive order.
    [[nodiscard]] const std::vector<BundleEntry>& Entries() const { return entries; }
    // The entry called `assetName`, or null.
    [[nodiscard]] const BundleEntry* Find(std::string_view assetName) const;
    [[nodiscard]] bool Contains(std::string_view assetName) const { return Find(assetName) != nullptr; }
    // Names of the raw and text assets, in archive order.
    [[nodiscard]] std::vector<std::string> GetAllAssetNames() const;
    // Names of the scenes, in archive order.
    [[nodiscard]] std::vector<std::string> GetAllScenePaths() const;

    // The bytes of an asset, read now. Raises std::out_of_range for an unknown name,
    // BundleFormatException when the bytes fail their CRC, IOException when the stream fails, and
    // ObjectDisposedException after Unload().
    [[nodiscard]] std::vector<uint8_t> ReadBytes(std::string_view assetName);
    // The bytes of an asset as text (UTF-8, unchanged).
    [[nodiscard]] std::string ReadText(std::string_view assetName);

    // Reads the whole archive and returns its computed content CRC.
    [[nodiscard]] uint32_t ComputeContentCrc();

    // Disposes the stream; the entries stay readable, the assets do not. Safe to call twice.
    void Unload();
    [[nodiscard]] bool IsUnloaded() const { return stream == nullptr; }

private:
    AssetBundle(std::shared_ptr<Stream> stream, std::string source);
    void ReadHeaderAndToc();
    void ReadAt(uint64_t offset, std::span<uint8_t> buffer);
    [[noreturn]] void Fail(const std::string& reason) const;

    std::shared_ptr<Stream> stream;
    std::string source;
    std::string name;
    uint64_t archiveLength = 0;
    uint32_t contentCrc = 0;
    std::vector<BundleEntry> entries;
    std::unordered_map<std::string_view, size_t> byName;  // views into entries' names
};

}  // namespace Engine
