// The bundle archive: written by the writer and read back from a file and from memory, what its CRC
// covers, trailing bytes, and every way a damaged archive is refused (truncation at every length,
// a flipped byte anywhere, tables of contents that lie about their entries).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/bundle/AssetBundle.h"
#include "engine/bundle/AssetBundleWriter.h"
#include "engine/bundle/Crc32.h"
#include "engine/stream/FileStream.h"
#include "engine/stream/MemoryStream.h"

namespace {

using Engine::AssetBundle;
using Engine::AssetBundleWriter;
using Engine::BundleAssetKind;
using Engine::BundleFormatException;
using Engine::Crc32;
using Engine::MemoryStream;

// Builds small archives in memory, alters their bytes, and checks that the reader either returns
// the same assets or refuses with a BundleFormatException. SampleWriter supplies the sample
// archive, Open hands bytes to the reader through a memory stream, and ExpectRefused also compares
// the reason given in the message. A CRC argument of 0 means no comparison with an outside CRC, so
// tests that pass 0 rely on the checks stored in the archive itself. Several tests depend on the
// order, names and sizes SampleWriter chooses.
std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Other tests rely on this layout: the scene must stay at index 2, the bundle name must keep 2
// bytes and the first asset name 31, because damaged tables are written at offsets computed from
// those lengths. The four assets cover raw bytes, multi-byte UTF-8, a scene and zero length.
AssetBundleWriter SampleWriter() {
    AssetBundleWriter writer("ui");
    writer.AddBytes("Assets/Bundles/Code/Model.bytes", std::vector<uint8_t>{0, 1, 2, 255});
    writer.AddText("Assets/Bundles/UI/Title.txt", "Tessel 塔");
    writer.AddScene("Assets/Scenes/Battle.scene", "{\"objects\":[]}");
    writer.AddBytes("Assets/Bundles/Empty.bytes", {});
    return writer;
}

// The vector is moved into the stream, so a caller passing a named vector keeps its own copy for
// the next round. With the default crc of 0, damaged asset data still opens and is found when the
// asset is read.
std::shared_ptr<AssetBundle> Open(std::vector<uint8_t> bytes, uint32_t crc = 0) {
    return AssetBundle::LoadFromStream(std::make_shared<MemoryStream>(std::move(bytes), false), crc);
}

// Refusal with a message that says what is wrong.
void ExpectRefused(std::vector<uint8_t> bytes, const std::string& reason, uint32_t crc = 0) {
    // Another exception type is not caught here and fails the test by itself.
    try {
        Open(std::move(bytes), crc);
        ADD_FAILURE() << "accepted; expected: " << reason;
    } catch (const BundleFormatException& e) {
        EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
}

TEST(Crc32, MatchesTheStandardCheckValueInAnyPieces) {
    auto data = Bytes("123456789");
    EXPECT_EQ(Crc32::Compute(data), 0xCBF43926u);
    // Both ends are included: at cut 0 the first part is empty and at cut 9 the second is, so an
    // empty span must leave the running value unchanged.
    for (size_t cut = 0; cut <= data.size(); ++cut) {
        auto first = Crc32::Compute(std::span(data).first(cut));
        EXPECT_EQ(Crc32::Update(first, std::span(data).subspan(cut)), 0xCBF43926u) << cut;
    }
    std::vector<uint8_t> longer(1000, 'a');  // the sliced path: compare against byte-at-a-time
    // Zero starts a chain of updates; it is also the CRC of no data.
    uint32_t slow = 0;
    for (uint8_t b : longer)
        slow = Crc32::Update(slow, std::span(&b, 1));
    EXPECT_EQ(Crc32::Compute(longer), slow);
}

TEST(AssetBundle, WrittenAssetsReadBackFromFileAndMemory) {
    EngineTest::TempFolder folder;
    auto writer = SampleWriter();
    auto info = writer.WriteToFile(folder / "ui.bundle");
    auto bytes = writer.ToBytes();

    // Both bundles are opened before the first pass, then the same expectations run on the file
    // and on the memory copy.
    for (auto bundle : {AssetBundle::LoadFromFile(folder / "ui.bundle"), Open(bytes)}) {
        EXPECT_EQ(bundle->Name(), "ui");
        EXPECT_EQ(bundle->ArchiveLength(), info.Length);
        ASSERT_EQ(bundle->Entries().size(), 4u);
        // Entries keep the order in which they were added, scenes among them.
        EXPECT_EQ(bundle->Entries()[2].Kind, BundleAssetKind::Scene);
        // Scenes are left out of the asset names, so Empty.bytes directly follows Title.txt here
        // although its entry index is 3.
        EXPECT_EQ(bundle->GetAllAssetNames(),
                  (std::vector<std::string>{"Assets/Bundles/Code/Model.bytes", "Assets/Bundles/UI/Title.txt",
                                            "Assets/Bundles/Empty.bytes"}));
        EXPECT_EQ(bundle->GetAllScenePaths(), std::vector<std::string>{"Assets/Scenes/Battle.scene"});
        // Read in any order, repeatedly.
        EXPECT_EQ(bundle->ReadText("Assets/Bundles/UI/Title.txt"), "Tessel 塔");
        EXPECT_EQ(bundle->ReadBytes("Assets/Bundles/Code/Model.bytes"), (std::vector<uint8_t>{0, 1, 2, 255}));
        EXPECT_EQ(bundle->ReadText("Assets/Scenes/Battle.scene"), "{\"objects\":[]}");
        // An empty asset is present with no bytes, unlike an unknown name, which throws
        // std::out_of_range.
        EXPECT_TRUE(bundle->ReadBytes("Assets/Bundles/Empty.bytes").empty());
        EXPECT_EQ(bundle->ReadText("Assets/Bundles/UI/Title.txt"), "Tessel 塔");
        EXPECT_FALSE(bundle->Contains("Assets/bundles/ui/title.txt")) << "names are exact";
        EXPECT_THROW((void)bundle->ReadBytes("missing"), std::out_of_range);
    }
}

TEST(AssetBundle, ContentCrcCoversThePlainArchiveAfterItsHeader) {
    Engine::BundleArchiveInfo info;
    auto bytes = SampleWriter().ToBytes(&info);
    EXPECT_EQ(info.Length, bytes.size());
    // The span runs to the end of the vector, which is also the recorded length because nothing
    // follows the archive yet.
    EXPECT_EQ(info.Crc, Crc32::Compute(std::span(bytes).subspan(AssetBundle::HeaderSize)));
    auto bundle = Open(bytes, info.Crc);
    EXPECT_EQ(bundle->ContentCrc(), info.Crc);
    EXPECT_EQ(bundle->ComputeContentCrc(), info.Crc);
    // 1 is a nonzero value that differs from the real CRC; 0 would switch the comparison off.
    ExpectRefused(bytes, "CRC mismatch: expected 1,", 1);
}

TEST(AssetBundle, BytesAfterTheRecordedLengthAreIgnored) {
    Engine::BundleArchiveInfo info;
    auto bytes = SampleWriter().ToBytes(&info);
    // Rounds up to a multiple of 16 and adds a whole block when the size already is one: both 96
    // and 100 become 112, so at least one zero is appended.
    bytes.resize((bytes.size() / 16 + 1) * 16, 0);  // the zero padding of a whole-stream cipher
    bytes.push_back(0xAB);
    // The CRC was taken before the padding, so a successful open also shows that the comparison
    // stops at the recorded length.
    auto bundle = Open(bytes, info.Crc);
    EXPECT_EQ(bundle->ReadText("Assets/Bundles/UI/Title.txt"), "Tessel 塔");
}

TEST(AssetBundle, EveryTruncationIsRefused) {
    auto bytes = SampleWriter().ToBytes();
    // Runs from an empty stream to one byte short, with no outside CRC to help.
    for (size_t length = 0; length < bytes.size(); ++length) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_THROW(Open(cut), BundleFormatException) << "length " << length;
    }
}

TEST(AssetBundle, AFlippedByteIsCaughtAtOpenOrAtRead) {
    Engine::BundleArchiveInfo info;
    auto bytes = SampleWriter().ToBytes(&info);
    auto probe = Open(bytes);
    // The first asset added is also the first stored, so its offset marks where the header and
    // table end and asset data begins.
    uint64_t dataStart = probe->Entries().front().Offset;
    for (size_t at = 0; at < bytes.size(); ++at) {
        auto damaged = bytes;
        damaged[at] ^= 0x10;
        EXPECT_THROW(Open(damaged, info.Crc), BundleFormatException) << "with the CRC, byte " << at;
        if (at < dataStart) {
            EXPECT_THROW(Open(damaged), BundleFormatException) << "header or table byte " << at;
            continue;
        }
        // Without an outside CRC, damage in asset data passes the open and surfaces in the read of
        // the asset that holds the byte. Some read has to fail, so the data area may hold no byte
        // that belongs to no entry.
        auto bundle = Open(damaged);
        bool caught = false;
        for (const auto& entry : bundle->Entries()) {
            try {
                (void)bundle->ReadBytes(entry.Name);
            } catch (const BundleFormatException& e) {
                caught = true;
                EXPECT_NE(std::string(e.what()).find("fails its CRC"), std::string::npos);
            }
        }
        EXPECT_TRUE(caught) << "asset byte " << at;
    }
}

// A table of contents with valid CRCs whose content is wrong: each is refused with its reason.
TEST(AssetBundle, TablesThatLieAreRefused) {
    auto bytes = SampleWriter().ToBytes();
    const size_t toc = AssetBundle::HeaderSize;
    const size_t firstEntry = toc + 2 + 2;               // bundle name "ui"
    // After the name come the entry's 8-byte offset, 8-byte size and 4-byte CRC, so the size is at
    // firstOffset + 8.
    const size_t firstOffset = firstEntry + 1 + 2 + 31;  // kind, name length, name
    const uint64_t length = bytes.size();
    // Writes the low n bytes of the value, least significant first: a value of 2 with n = 2 is
    // stored as 02 00.
    auto put = [](std::vector<uint8_t>& b, size_t at, uint64_t value, int n) {
        for (int i = 0; i < n; ++i)
            b[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    struct Case {
        const char* reason;
        std::function<void(std::vector<uint8_t>&)> damage;
    };
    // The sample's table takes 206 bytes: 4 for the bundle name, 23 fixed bytes for each of 4
    // entries and 110 of names. A count of 1000 needs at least 23000 bytes and cannot fit. Five
    // entries of 23 could, so that count is refused only when reading runs off the table, and a
    // count of 3 leaves the last entry as trailing bytes. Offset 3 points into the header, and a
    // size of UINT64_MAX would wrap if simply added to the offset.
    std::vector<Case> cases = {
        {"bad magic", [&](auto& b) { b[0] = 'X'; }},
        {"unsupported format version 2", [&](auto& b) { put(b, 4, 2, 2); }},
        {"the header records", [&](auto& b) { put(b, 8, length + 1, 8); }},
        {"does not fit in the archive", [&](auto& b) { put(b, 20, length, 4); }},
        {"asset count does not fit", [&](auto& b) { put(b, 28, 1000, 4); }},
        {"unknown asset kind 7", [&](auto& b) { b[firstEntry] = 7; }},
        {"lies outside the archive", [&](auto& b) { put(b, firstOffset, 3, 8); }},
        {"lies outside the archive",
         [&](auto& b) {
             // The range starts on the last byte and takes two, so it ends one byte past the
             // archive although its start is inside.
             put(b, firstOffset, length - 1, 8);
             put(b, firstOffset + 8, 2, 8);
         }},
        {"lies outside the archive", [&](auto& b) { put(b, firstOffset + 8, UINT64_MAX, 8); }},
        {"table of contents is truncated", [&](auto& b) { put(b, 28, 5, 4); }},
        {"trailing bytes", [&](auto& b) { put(b, 28, 3, 4); }},
        {"duplicate asset name",
         [&](auto& b) {
             AssetBundleWriter w("x");
             w.AddText("a1", "1");
             w.AddText("a2", "2");
             b = w.ToBytes();
             // Skips the bundle name (2 + 1), the first entry (23 + 2) and the second entry's
             // kind, name length and 'a' (1 + 2 + 1), which lands on the '2'.
             b[toc + 3 + 25 + 4] = '1';  // the second entry's name becomes "a1"
         }},
        {"empty name",
         [&](auto& b) {
             AssetBundleWriter w("x");
             w.AddBytes("a", Bytes("1"));
             b = w.ToBytes();
             put(b, toc + 4, 0, 2);  // the name's length, then drop its one byte
             b.erase(b.begin() + static_cast<std::ptrdiff_t>(toc + 6));
             // The new table size is 26: the bundle name, then one entry without name bytes.
             put(b, 20, 3 + 1 + 2 + 8 + 8 + 4, 4);
             // Must follow the erase to record the shortened size. The entry's offset is not moved
             // back by the erased byte, so the case relies on the empty name being refused before
             // the range.
             put(b, 8, b.size(), 8);
         }},
    };
    for (const auto& c : cases) {
        auto damaged = bytes;
        c.damage(damaged);
        // Recomputes the CRCs after the damage; otherwise a stale CRC could refuse the archive
        // before the check under test is reached.
        AssetBundleWriter::Reseal(damaged);
        ExpectRefused(damaged, c.reason);
    }
}

TEST(AssetBundle, StreamsThatCannotSeekAreRefused) {
    // Length, position and seek calls throw, so the loader has to ask CanSeek before it touches
    // them.
    class ForwardOnly final : public Engine::Stream {
    public:
        bool CanRead() const override { return true; }
        bool CanWrite() const override { return false; }
        bool CanSeek() const override { return false; }
        int64_t Length() const override { ThrowNotSupported("no"); }
        int64_t Position() const override { ThrowNotSupported("no"); }
        void SetPosition(int64_t) override { ThrowNotSupported("no"); }
        int64_t Seek(int64_t, Engine::SeekOrigin) override { ThrowNotSupported("no"); }
        void SetLength(int64_t) override { ThrowNotSupported("no"); }
        void Flush() override {}

    protected:
        size_t ReadCore(uint8_t*, size_t) override { return 0; }
        void WriteCore(const uint8_t*, size_t) override {}
    };
    EXPECT_THROW(AssetBundle::LoadFromStream(std::make_shared<ForwardOnly>()), BundleFormatException);
    std::string error;
    // The Try form turns the same refusal into a null result and puts the message in error.
    EXPECT_EQ(AssetBundle::TryLoadFromStream(std::make_shared<ForwardOnly>(), 0, &error), nullptr);
    EXPECT_NE(error.find("readable and seekable"), std::string::npos) << error;
    EXPECT_EQ(AssetBundle::TryLoadFromFile("/nonexistent/x.bundle", 0, &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/x.bundle"), std::string::npos) << error;
}

TEST(AssetBundle, UnloadDisposesTheStreamAndStopsReads) {
    auto stream = std::make_shared<MemoryStream>(SampleWriter().ToBytes());
    auto bundle = AssetBundle::LoadFromStream(stream);
    bundle->Unload();
    // A second Unload must do nothing.
    bundle->Unload();
    EXPECT_TRUE(bundle->IsUnloaded());
    EXPECT_TRUE(stream->IsDisposed());
    // The entries stay in memory after the stream is gone; reads and the CRC computation need the
    // stream and throw.
    EXPECT_EQ(bundle->Entries().size(), 4u);
    EXPECT_THROW((void)bundle->ReadBytes("Assets/Bundles/UI/Title.txt"), Engine::ObjectDisposedException);
    EXPECT_THROW((void)bundle->ComputeContentCrc(), Engine::ObjectDisposedException);

    // A refused stream is left to its owner, open.
    auto bad = std::make_shared<MemoryStream>(Bytes("not a bundle at all, but long enough for a header"));
    EXPECT_THROW(AssetBundle::LoadFromStream(bad), BundleFormatException);
    EXPECT_FALSE(bad->IsDisposed());
}

TEST(AssetBundleWriter, RefusesBadNames) {
    AssetBundleWriter writer("b");
    writer.AddText("a", "1");
    EXPECT_THROW(writer.AddText("a", "2"), std::invalid_argument);
    EXPECT_THROW(writer.AddText("", "2"), std::invalid_argument);
    // A name's length is stored in two bytes, so 65535 is the largest that fits and 70000 has to
    // be refused.
    EXPECT_THROW(writer.AddText(std::string(70000, 'n'), "2"), std::invalid_argument);
    // A refused add leaves no entry behind.
    EXPECT_EQ(writer.Count(), 1u);
}

}  // namespace
