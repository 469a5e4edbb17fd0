// Fuzzes the bundle archive reader with bytes from outside: whatever the input, opening either
// refuses it with BundleFormatException or yields a bundle whose every asset reads back (or fails its
// CRC) without reading outside the input. The first input byte chooses how the rest is used: as it
// stands, or with its header CRCs recomputed so that the table-of-contents checks behind them are
// reached too.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/bundle/AssetBundle.h"
#include "engine/bundle/AssetBundleWriter.h"
#include "engine/stream/MemoryStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<uint8_t> archive(data + 1, data + size);
    bool reseal = (data[0] & 1) != 0;
    uint32_t crc = (data[0] & 2) != 0 ? 0xFFFFFFFFu : 0;
    if (reseal) Engine::AssetBundleWriter::Reseal(archive);
    if (reseal && crc != 0 && archive.size() >= 20) {
        crc = uint32_t{archive[16]} | uint32_t{archive[17]} << 8 | uint32_t{archive[18]} << 16 |
              uint32_t{archive[19]} << 24;
        if (crc == 0) crc = 1;
    }
    auto stream = std::make_shared<Engine::MemoryStream>(std::move(archive), false);
    std::shared_ptr<Engine::AssetBundle> bundle;
    try {
        bundle = Engine::AssetBundle::LoadFromStream(stream, crc);
    } catch (const Engine::BundleFormatException&) {
        return 0;
    }
    for (const auto& entry : bundle->Entries()) {
        try {
            auto bytes = bundle->ReadBytes(entry.Name);
            if (bytes.size() != entry.Size) __builtin_trap();
        } catch (const Engine::BundleFormatException&) {
        }
    }
    (void)bundle->GetAllAssetNames();
    (void)bundle->GetAllScenePaths();
    bundle->Unload();
    return 0;
}
