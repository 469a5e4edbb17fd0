// The bundle ciphers against vectors made independently with the openssl command line: the
// whole-stream cipher's blocks (`openssl enc -aes-128-ecb -nopad`), and for the seekable cipher the
// PBKDF1 key (`openssl dgst -sha1` applied 100 times to "quillfen" followed by the salt) and its
// keystream blocks for the counters 1, 2 and 256. Then round trips whatever the read sizes and
// order, reads at any position, count 0 and offsets, in-place writes, the log lines, the settings,
// and bundles opened through each cipher.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "content/AESStreamProcessor.h"
#include "content/AESStreamProcessorWithSeek.h"
#include "content/BundleCipherSettings.h"
#include "content/LarkRuntimeDialogHelper.h"
#include "content/SeekableAesStream.h"
#include "engine/EngineTestSupport.h"
#include "engine/bundle/AssetBundle.h"
#include "engine/bundle/AssetBundleWriter.h"
#include "engine/log/Debug.h"
#include "engine/loop/Clock.h"
#include "engine/stream/FileStream.h"
#include "engine/stream/MemoryStream.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Object.h"
#include "runtime/core/Type.h"

#include <nlohmann/json.hpp>

namespace {

using Engine::MemoryStream;
using Engine::SeekOrigin;
using Engine::Stream;
using Lark::AESStreamProcessor;
using Lark::AESStreamProcessorWithSeek;
using Lark::LarkRuntimeDialogHelper;
using Lark::SeekableAesStream;

// Plain bytes go through a cipher's write stream into memory with EncipherAll, come back through
// its read stream with ReadAll, and are compared with fixed vectors or with the original bytes.
// The seekable cipher's tests share a fixture holding one plain and enciphered pair, and one of
// them runs against a file and a model kept in memory. The dialog helper, the hardware switch and
// the current cipher settings are static state shared by the whole process, so a test that changes
// them puts them back. The last part builds a real archive and loads it through both ciphers.
std::vector<uint8_t> Hex(std::string_view hex) {
    std::vector<uint8_t> out;
    // The bound takes whole pairs only: "4c42" gives 0x4c and 0x42, a single trailing digit is
    // dropped, and an empty string gives no bytes.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
// same bytes on each call. The bundle test relies on this: it calls this again with 10000 and 9 to
// get the expected content instead of keeping a copy.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(n);
    for (auto& b : out)
        b = static_cast<uint8_t>(random());
    return out;
}

// Collects the dialog helper's lines; restores the helper afterwards.
class DialogLines {
public:
    // The callback captures this object, so it must not stay installed after the object is gone;
    // the destructor clears it.
    DialogLines() {
        LarkRuntimeDialogHelper::BeNeedDebug = true;
        LarkRuntimeDialogHelper::LogAction = [this](const std::string& line) { lines.push_back(line); };
    }
    ~DialogLines() {
        LarkRuntimeDialogHelper::LogAction = nullptr;
        // The switch goes back to on because a test may have turned it off while this object was
        // alive.
        LarkRuntimeDialogHelper::BeNeedDebug = true;
    }
    [[nodiscard]] bool Contains(std::string_view part) const {
        // A logged text is kept as one string even when it holds a newline, so a part that spans
        // the newline is still found.
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
    std::vector<std::string> lines;
};

// Enciphers `plain` with the cipher's write stream into memory; returns the enciphered bytes.
std::vector<uint8_t> EncipherAll(Lark::DataConverterBase& cipher, const std::vector<uint8_t>& plain) {
    struct Keep final : Stream {  // a sink that survives the writer's disposal
        explicit Keep(std::shared_ptr<MemoryStream> m) : memory(std::move(m)) {}
        bool CanRead() const override { return false; }
        // These depend on the disposal of this wrapper, not of the memory behind it. Once the
        // writer is disposed the wrapper is closed, while the memory can still be read.
        bool CanWrite() const override { return !IsDisposed(); }
        bool CanSeek() const override { return !IsDisposed(); }
        int64_t Length() const override { return memory->Length(); }
        // The position has to be the real one: the seekable cipher keeps none of its own and picks
        // its keystream by the position of its base stream.
        int64_t Position() const override { return memory->Position(); }
        void SetPosition(int64_t v) override { memory->SetPosition(v); }
        int64_t Seek(int64_t o, SeekOrigin s) override { return memory->Seek(o, s); }
        void SetLength(int64_t v) override { memory->SetLength(v); }
        void Flush() override {}
        size_t ReadCore(uint8_t*, size_t) override { return 0; }
        void WriteCore(const uint8_t* d, size_t n) override { memory->Write(std::span<const uint8_t>(d, n)); }
        std::shared_ptr<MemoryStream> memory;
    };
    auto memory = std::make_shared<MemoryStream>();
    auto writer = cipher.CreateWriteStream(std::make_shared<Keep>(memory), "test");
    writer->Write(std::span<const uint8_t>(plain));
    // Closing comes before taking the bytes. A block cipher's writer can know that a partly filled
    // block is the last one, and needs zeros, only when no more data can come.
    writer->Dispose();
    return memory->ToArray();
}

// Reads until a read returns 0, so short reads are fine, and only the n bytes just read are
// appended. The piece size must not be 0: an empty buffer would read nothing and end the loop at
// once.
std::vector<uint8_t> ReadAll(Stream& stream, size_t piece) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece);
    for (size_t n; (n = stream.Read(buffer)) > 0;)
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// --- The whole-stream cipher ---

TEST(AESStreamProcessor, MatchesOpensslEcbAndKeepsTheZeroPadding) {
    AESStreamProcessor cipher;  // the default key "QTMRWZKPLNVXJSYU"
    // 17 characters make one full block and one byte over, so 15 zero bytes complete the second
    // block and the result is 32 bytes long.
    auto plain = Bytes("Tessel bundle 17!");
    // printf 'Tessel bundle 17!' + 15 NUL | openssl enc -aes-128-ecb -K 51544d52575a4b504c4e56584a535955
    // -nopad
    auto expected = Hex("afd843a7de8d3b7102d76b09f4001f997bf4f8a3e6f164f1da7b99169656ca60");
    EXPECT_EQ(EncipherAll(cipher, plain), expected);

    // The sizes lie below a block, at exactly one block, one byte past it, and beyond the whole 32
    // bytes, so reads both split blocks and span them.
    for (size_t piece : {1u, 5u, 16u, 17u, 64u}) {
        auto reader = cipher.CreateReadStream(std::make_shared<MemoryStream>(expected, false), "id");
        EXPECT_FALSE(reader->CanSeek());
        auto out = ReadAll(*reader, piece);
        // The reader has no record of the original length, so it hands out the 15 padding bytes as
        // well; whoever reads the data must cope with them.
        ASSERT_EQ(out.size(), 32u) << piece;
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 17), plain);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + 17, out.end()), std::vector<uint8_t>(15, 0));
    }
    // 32 is already two whole blocks, so no padding block is added, and empty input gives empty
    // output.
    EXPECT_EQ(EncipherAll(cipher, std::vector<uint8_t>(32, 7)).size(), 32u) << "whole blocks gain nothing";
    EXPECT_TRUE(EncipherAll(cipher, {}).empty());
}

TEST(AESStreamProcessor, ReadStreamOwnsItsInputAndRefusesAPartialBlock) {
    AESStreamProcessor cipher;
    // 33 bytes are two whole blocks and one stray byte.
    auto input = std::make_shared<MemoryStream>(std::vector<uint8_t>(33, 0));
    auto reader = cipher.CreateReadStream(input, "id");
    std::vector<uint8_t> buffer(64);
    // The two whole blocks are delivered first although the buffer has room for 64 bytes. The
    // stray byte raises the error on the next read.
    EXPECT_EQ(reader->Read(buffer), 32u);
    EXPECT_THROW(reader->Read(buffer), Engine::IOException);
    reader->Dispose();
    EXPECT_TRUE(input->IsDisposed());
    EXPECT_THROW(AESStreamProcessor("too short"), ET::ArgumentException);
    // The length is right here, 15 letters and one byte, so it is the byte above 0x7F that causes
    // the refusal.
    EXPECT_THROW(AESStreamProcessor("QTMRWZKPLNVXJSY\xC3"), ET::ArgumentException) << "ASCII only";
}

// --- The seekable cipher ---

const char* kDerivedKey = "413e2f7dfea69426679b333ea2b778cc";
// openssl enc -aes-128-ecb -K <derived key> -nopad over the counter blocks 1, 2 and 256.
const char* kKeystream1 = "4c425420d937bf9735d5dda3ba2a4b4c";
const char* kKeystream2 = "60c409b904574e255c39a86d4a0355e6";
// 256 is the first counter that does not fit in one byte, so this block shows the order of the
// counter's bytes. It covers stream bytes 4080 to 4095.
const char* kKeystream256 = "4ad006a6c18fa00a57164df65908e605";

TEST(SeekableAesStream, KeyAndKeystreamMatchTheOpensslCommandLine) {
    Lark::BundleCipherSettings defaults;
    // The key depends only on the password and the salt, so it can be checked on its own before
    // any keystream is made.
    auto key = SeekableAesStream::DeriveKey("quillfen", defaults.SeekSaltBytes());
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.end()), Hex(kDerivedKey));

    // Enciphering zeros yields the keystream itself: position 0 lies in block 1, 15 too, 16 in block 2.
    AESStreamProcessorWithSeek cipher;
    // 4096 zeros are 256 blocks of 16, just enough to reach the block for counter 256.
    auto keystream = EncipherAll(cipher, std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(std::vector<uint8_t>(keystream.begin(), keystream.begin() + 16), Hex(kKeystream1));
    EXPECT_EQ(std::vector<uint8_t>(keystream.begin() + 16, keystream.begin() + 32), Hex(kKeystream2));
    EXPECT_EQ(std::vector<uint8_t>(keystream.begin() + 255 * 16, keystream.begin() + 256 * 16),
              Hex(kKeystream256))
        << "the counter is little-endian beyond its first byte";

    // A single byte at 15 and at 16, each computed on its own.
    auto base = std::make_shared<MemoryStream>(std::vector<uint8_t>(32, 0));
    SeekableAesStream stream(base, "quillfen", defaults.SeekSaltBytes());
    uint8_t one = 0;
    stream.SetPosition(15);
    ASSERT_EQ(stream.Read(std::span(&one, 1)), 1u);
    EXPECT_EQ(one, Hex(kKeystream1)[15]);
    // The position is not set again: the read before moved it from 15 to 16, so this read starts
    // on the first byte of block 2.
    ASSERT_EQ(stream.Read(std::span(&one, 1)), 1u);
    EXPECT_EQ(one, Hex(kKeystream2)[0]);
}

class SeekableFixture : public testing::Test {
protected:
    SeekableFixture() : plain(RandomBytes(50000, 3)), enciphered(EncipherAll(cipher, plain)) {}
    std::shared_ptr<Stream> Reader() {
        return cipher.CreateReadStream(std::make_shared<MemoryStream>(enciphered, false), "r");
    }
    // The order of these fields matters. Members are initialised in the order of declaration, and
    // enciphered is computed from both cipher and plain, so it has to come last.
    AESStreamProcessorWithSeek cipher;
    std::vector<uint8_t> plain;
    std::vector<uint8_t> enciphered;
};

TEST_F(SeekableFixture, RoundTripsWhateverTheReadSizesAndOrder) {
    ASSERT_EQ(enciphered.size(), plain.size()) << "a stream cipher adds nothing";
    EXPECT_NE(enciphered, plain);
    // Sizes just under, at and over the 16-byte block test the block edges; 100000 asks for more
    // than the 50000 bytes there are, so one read has to stop at the end.
    for (size_t piece : {1u, 15u, 16u, 17u, 4096u, 100000u})
        EXPECT_EQ(ReadAll(*Reader(), piece), plain) << piece;

    // Random positions and sizes, with seeks from every origin.
    auto reader = Reader();
    // The fixed seed makes a failing run repeat exactly.
    std::mt19937 random(5);
    for (int i = 0; i < 500; ++i) {
        auto at = static_cast<int64_t>(random() % plain.size());
        switch (i % 3) {
            case 0:
                reader->Seek(at, SeekOrigin::Begin);
                break;
            case 1:
                // The offset is relative to where the last read stopped, so it is negative
                // whenever the new place lies earlier.
                reader->Seek(at - reader->Position(), SeekOrigin::Current);
                break;
            default:
                // Offsets from the end run from -50000 to -1: for place 49990 the offset is -10.
                reader->Seek(at - static_cast<int64_t>(plain.size()), SeekOrigin::End);
        }
        std::vector<uint8_t> buffer(random() % 5000);
        size_t n = reader->Read(buffer);
        // A read near the end is cut short: at 49000 with a buffer of 4000 bytes, 1000 are read.
        // The buffer may also be empty, and then 0 is expected.
        ASSERT_EQ(n, std::min(buffer.size(), plain.size() - static_cast<size_t>(at)));
        ASSERT_TRUE(
            std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n), plain.begin() + at))
            << "at " << at;
    }
}

// The processor's AES-instruction path and the EVP path compute the same keystream at every start
// and length (where the processor has no AES instructions both runs take the EVP path).
TEST(SeekableAesStream, HardwareAndEvpPathsAgree) {
    Lark::BundleCipherSettings defaults;
    auto base = std::make_shared<MemoryStream>(std::vector<uint8_t>(9000, 0));
    SeekableAesStream stream(base, "quillfen", defaults.SeekSaltBytes());
    std::mt19937 random(17);
    for (int i = 0; i < 300; ++i) {
        // The counter of the first block is at / 16 + 1, so positions below 8000 give counters
        // from 1 to 500, on both sides of 256 where the counter needs a second byte.
        int64_t at = random() % 8000;
        // The first 40 rounds take each length from 0 to 39, which covers the empty case, partial
        // blocks and up to two whole blocks with a rest. Later rounds take random lengths up to
        // 999.
        size_t length = i < 40 ? static_cast<size_t>(i) : random() % 1000;
        auto data = RandomBytes(length, static_cast<uint32_t>(i));
        // The cipher changes the buffer in place, so each path gets its own copy of the same data.
        auto hardware = data;
        auto evp = data;
        SeekableAesStream::SetHardwarePathEnabled(true);
        stream.cipher(hardware, 0, hardware.size(), at);
        SeekableAesStream::SetHardwarePathEnabled(false);
        stream.cipher(evp, 0, evp.size(), at);
        ASSERT_EQ(hardware, evp) << "at " << at << " length " << length;
    }
    // The switch is static and would stay off for every stream used later in the process.
    SeekableAesStream::SetHardwarePathEnabled(true);
    std::vector<uint8_t> buffer(8);
    EXPECT_THROW(stream.cipher(buffer, 0, 1, -1), std::out_of_range);
    // Offset 4 and count 5 end at 9, one past the 8 bytes of the buffer. The call before it fails
    // on its negative position.
    EXPECT_THROW(stream.cipher(buffer, 4, 5, 0), std::out_of_range);
    auto copy = buffer;
    // An offset equal to the buffer's size is allowed as long as the count is 0.
    stream.cipher(buffer, 8, 0, 3);
    EXPECT_EQ(buffer, copy) << "count 0 changes nothing";
}

TEST_F(SeekableFixture, ReadsAtAPositionCountZeroAndOffsets) {
    auto reader = Reader();
    // Position 5 lies inside the first block, so the keystream must start with the sixth byte of
    // that block.
    reader->SetPosition(5);
    std::vector<uint8_t> ten(10);
    ASSERT_EQ(reader->Read(ten), 10u);
    EXPECT_EQ(ten, std::vector<uint8_t>(plain.begin() + 5, plain.begin() + 15));

    std::vector<uint8_t> buffer(20, 0xEE);
    EXPECT_EQ(reader->Read(buffer, 3, 0), 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(20, 0xEE)) << "count 0 changes nothing";
    // 5 + 10 = 15: the read with count 0 did not move the position.
    EXPECT_EQ(reader->Position(), 15);

    // Seven bytes from position 15 take the last byte of block 1 and six bytes of block 2.
    ASSERT_EQ(reader->Read(buffer, 3, 7), 7u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 3, buffer.begin() + 10),
              std::vector<uint8_t>(plain.begin() + 15, plain.begin() + 22));
    // 20 - 7 = 13 filler bytes remain. This holds only while none of the seven bytes read is
    // itself 0xEE, so changing the fixture's seed could upset the count.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), 13) << "only the bytes at the offset change";

    // At the end: nothing read, and the caller's bytes stay as they are.
    reader->Seek(-2, SeekOrigin::End);
    std::vector<uint8_t> tail(8, 0xEE);
    ASSERT_EQ(reader->Read(tail), 2u);
    EXPECT_EQ(std::count(tail.begin() + 2, tail.end(), 0xEE), 6);
}

TEST_F(SeekableFixture, WriteEnciphersTheCallersBufferInPlace) {
    auto sink = std::make_shared<MemoryStream>();
    auto writer = cipher.CreateWriteStream(sink, "w");
    std::vector<uint8_t> buffer = {0xA1, 0xA2, 0xA3, 0xA4};  // four bytes before the offset
    // The buffer now has 40 bytes: 4 markers, then the first 36 plain bytes.
    buffer.insert(buffer.end(), plain.begin(), plain.begin() + 36);
    writer->Write(buffer, 0, 0);
    EXPECT_EQ(sink->Length(), 0) << "count 0 writes nothing";
    // Offset 4 and count 30 cover buffer bytes 4 to 33, so the 4 markers before them and the 6
    // plain bytes after them must stay as they were.
    writer->Write(buffer, 4, 30);  // bytes 0..29 of the stream
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 4, buffer.begin() + 34),
              std::vector<uint8_t>(enciphered.begin(), enciphered.begin() + 30))
        << "the caller's buffer is left enciphered";
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 4),
              (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4}));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 34, buffer.end()),
              std::vector<uint8_t>(plain.begin() + 30, plain.begin() + 36));
    EXPECT_EQ(sink->ToArray(), std::vector<uint8_t>(buffer.begin() + 4, buffer.begin() + 34));

    // Writing at a position: rewrite bytes 10..19 in the middle.
    writer->SetPosition(10);
    std::vector<uint8_t> middle(plain.begin() + 10, plain.begin() + 20);
    const auto copy = middle;
    writer->Write(std::span<const uint8_t>(middle));
    EXPECT_EQ(middle, copy) << "the const form leaves the caller's bytes";
    EXPECT_EQ(std::vector<uint8_t>(sink->Bytes().begin() + 10, sink->Bytes().begin() + 20),
              std::vector<uint8_t>(enciphered.begin() + 10, enciphered.begin() + 20));
}

// Writes and reads in random order at random places of a real file, against a plain model.
TEST_F(SeekableFixture, RandomWritesAndReadsOnAFileMatchAPlainModel) {
    EngineTest::TempFolder folder;
    // One stream serves both the writes and the reads below, so the file has to be open for both.
    auto stream = cipher.CreateWriteStream(Engine::FileStream::Create(folder / "mixed.bin"), "mixed");
    // Gaps that were never written hold zeros in the file, which decipher to keystream bytes, not
    // to zeros: the model compares only the bytes that were written.
    std::vector<uint8_t> model;
    // Runs parallel to the model and must always have the same size; true marks a byte that some
    // write has set.
    std::vector<bool> written;
    // Compares the first n bytes of the buffer with the model from place at, skipping the gaps.
    // The caller must make sure that at + n does not pass the end of the model, which the check of
    // n against the expected count does.
    auto matches = [&](const std::vector<uint8_t>& buffer, size_t n, size_t at) {
        for (size_t i = 0; i < n; ++i) {
            if (written[at + i] && buffer[i] != model[at + i]) return false;
        }
        return true;
    };
    std::mt19937 random(23);
    for (int step = 0; step < 400; ++step) {
        // Places reach up to 39 bytes past the end, so writes can leave gaps: with an empty model,
        // 10 bytes written at 25 give a length of 35 with bytes 0 to 24 unwritten. The 40 also
        // keeps the divisor from being 0 at the start.
        auto at = static_cast<int64_t>(random() % (model.size() + 40));
        stream->SetPosition(at);
        if (random() % 2 == 0) {
            auto data = RandomBytes(random() % 300, static_cast<uint32_t>(step));
            if (random() % 2 == 0) {
                // This form of Write enciphers the buffer it is given, so it gets a copy; data has
                // to stay plain because it goes into the model afterwards.
                auto buffer = data;
                stream->Write(buffer, 0, buffer.size());
            } else {
                stream->Write(std::span<const uint8_t>(data));
            }
            // An empty write must not lengthen the model, even at a place past the end, because
            // the file does not grow either.
            if (!data.empty() && model.size() < at + data.size()) {
                model.resize(at + data.size(), 0);
                written.resize(at + data.size(), false);
            }
            std::copy(data.begin(), data.end(), model.begin() + at);
            std::fill(written.begin() + at, written.begin() + at + static_cast<std::ptrdiff_t>(data.size()),
                      true);
        } else {
            std::vector<uint8_t> buffer(random() % 300);
            size_t n = stream->Read(buffer);
            // Places at or past the end are handled first, since the unsigned subtraction would
            // wrap round there. With 100 bytes in the model, a read at 120 expects 0, and one at
            // 90 into 50 bytes expects 10.
            size_t expected = static_cast<size_t>(at) >= model.size()
                                  ? 0
                                  : std::min(buffer.size(), model.size() - static_cast<size_t>(at));
            ASSERT_EQ(n, expected) << "step " << step;
            ASSERT_TRUE(matches(buffer, n, static_cast<size_t>(at))) << "step " << step;
        }
    }
    // The stream is closed before the file is opened again, so the second stream sees everything
    // that was written.
    stream->Dispose();
    auto reader = cipher.CreateReadStream(Engine::FileStream::OpenRead(folder / "mixed.bin"), "mixed");
    ASSERT_EQ(reader->Length(), static_cast<int64_t>(model.size()));
    // 777 is not a multiple of 16, so the reads keep starting at different places within a block.
    auto all = ReadAll(*reader, 777);
    EXPECT_TRUE(matches(all, all.size(), 0));
}

TEST_F(SeekableFixture, PropertiesPassToTheBaseAndDisposalDisposesIt) {
    auto base = std::make_shared<MemoryStream>(enciphered);
    SeekableAesStream stream(base, cipher.password, cipher.salt);
    EXPECT_TRUE(stream.autoDisposeBaseStream());
    EXPECT_EQ(stream.Length(), base->Length());
    stream.SetPosition(123);
    EXPECT_EQ(base->Position(), 123);
    // Moving the base moves the cipher stream too, so code that shares the base stream changes
    // which keystream is used next.
    base->SetPosition(77);
    EXPECT_EQ(stream.Position(), 77) << "no position of its own";
    stream.SetLength(100);
    EXPECT_EQ(base->Length(), 100);
    stream.Dispose();
    EXPECT_TRUE(base->IsDisposed());
    EXPECT_FALSE(stream.CanRead());
    EXPECT_THROW((void)stream.Position(), Engine::ObjectDisposedException);

    // The password differs in its last letter only; the salt is the same.
    AESStreamProcessorWithSeek wrong("quillfem", cipher.salt);
    auto reader = wrong.CreateReadStream(std::make_shared<MemoryStream>(enciphered), "x");
    // The cipher carries no check of its own, so a wrong password shows only when something
    // examines the content, as the archive reader does in the bundle test.
    EXPECT_NE(ReadAll(*reader, 4096), plain) << "a wrong password gives wrong bytes, not an error";
}

// The provider family creates its cipher by type, from the parameterless constructor.
TEST(BundleCiphers, AreCreatedByTypeWithTheInstalledKeys) {
    const auto& type = ET::TypeOf<AESStreamProcessorWithSeek>();
    EXPECT_EQ(type.FullName(), "Lark.AESStreamProcessorWithSeek");
    auto created = type.CreateInstance();
    // The instance comes back through a base type, so the cast also proves that the object made is
    // of the expected class.
    auto* cipher = dynamic_cast<AESStreamProcessorWithSeek*>(created.get());
    ASSERT_NE(cipher, nullptr);
    EXPECT_EQ(cipher->password, "quillfen");
    EXPECT_EQ(ET::TypeOf<AESStreamProcessor>().FullName(), "Lark.AESStreamProcessor");
    EXPECT_TRUE(ET::TypeOf<AESStreamProcessor>().CanCreateInstance());
    EXPECT_TRUE(ET::TypeOf<Lark::DataConverterBase>().IsAbstract());
}

// --- Log lines, settings ---

TEST(BundleCiphers, WriteTheirLogLines) {
    // Must exist before the streams are made, because the lines are written while they are
    // created. The streams themselves are not needed.
    DialogLines log;
    AESStreamProcessor whole;
    AESStreamProcessorWithSeek seek;
    (void)whole.CreateReadStream(std::make_shared<MemoryStream>(), "Assets/a.bundle");
    (void)whole.CreateWriteStream(std::make_shared<MemoryStream>(), "Assets/b.bundle");
    (void)seek.CreateReadStream(std::make_shared<MemoryStream>(), "Assets/c.bundle");
    (void)seek.CreateWriteStream(std::make_shared<MemoryStream>(), "Assets/d.bundle");
    // The match stops before the elapsed time, which varies from run to run.
    EXPECT_TRUE(log.Contains("计时器:AESStreamProcessor 创建加密读数据 Assets/a.bundle \n当前时间"));
    EXPECT_TRUE(log.Contains("AESStreamProcessor 创建加密写数据 Assets/b.bundle"));
    EXPECT_TRUE(log.Contains("计时器:AESStreamProcessorWithSeek 创建加密读数据 Assets/c.bundle \n"));
    EXPECT_TRUE(log.Contains("AESStreamProcessorWithSeek 创建加密写数据 Assets/d.bundle"));
}

TEST(LarkRuntimeDialogHelper, PrefixesTheStopwatchAndHonoursItsSwitches) {
    // Time moves only through Advance, which makes the exact milliseconds below possible.
    Engine::ScopedManualClock clock(1000);
    DialogLines log;
    LarkRuntimeDialogHelper::RestartStopwatch();
    clock->Advance(250);
    LarkRuntimeDialogHelper::StopStopwatch();
    clock->Advance(1000);  // stopped: does not count
    LarkRuntimeDialogHelper::DebugStopWatchInfo("从网络获取配置结束");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "计时器:从网络获取配置结束 \n当前时间250ms ");
    // Starting again continues from the 250 ms already counted, unlike a restart: 250 + 5 = 255.
    LarkRuntimeDialogHelper::StartStopwatch();
    clock->Advance(5);
    EXPECT_EQ(LarkRuntimeDialogHelper::ElapsedMilliseconds(), 255);

    LarkRuntimeDialogHelper::BeNeedDebug = false;
    LarkRuntimeDialogHelper::DebugStopWatchInfo("hidden");
    EXPECT_EQ(log.lines.size(), 1u);

    // Without a callback the line goes to the engine log.
    LarkRuntimeDialogHelper::BeNeedDebug = true;
    LarkRuntimeDialogHelper::LogAction = nullptr;
    std::vector<std::string> engine;
    Engine::Debug::SetCapture([&](Engine::LogChannel c, std::string_view t) {
        if (c == Engine::LogChannel::Info) engine.emplace_back(t);
    });
    LarkRuntimeDialogHelper::DebugStopWatchInfo("to the engine");
    // The capture refers to local variables, so it is removed before they go out of scope.
    Engine::Debug::SetCapture(nullptr);
    ASSERT_EQ(engine.size(), 1u);
    // The stopwatch is still running, but the clock has not moved since the last step, so it still
    // shows 255.
    EXPECT_EQ(engine[0], "计时器:to the engine \n当前时间255ms ");
    LarkRuntimeDialogHelper::StopStopwatch();

    // A callback that logs again, then clears itself, while it runs.
    std::vector<std::string> seen;
    engine.clear();
    Engine::Debug::SetCapture([&](Engine::LogChannel, std::string_view t) { engine.emplace_back(t); });
    // The nested line goes to the engine log and not back into this callback, which would
    // otherwise call itself without end. The callback then clears itself, so the later line goes
    // to the engine as well: one line seen here, two in the engine.
    LarkRuntimeDialogHelper::LogAction = [&](const std::string& line) {
        seen.push_back(line);
        LarkRuntimeDialogHelper::DebugStopWatchInfo("nested");
        LarkRuntimeDialogHelper::LogAction = nullptr;
    };
    LarkRuntimeDialogHelper::DebugStopWatchInfo("outer");
    LarkRuntimeDialogHelper::DebugStopWatchInfo("after");
    Engine::Debug::SetCapture(nullptr);
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(engine.size(), 2u);
    EXPECT_NE(engine[0].find("nested"), std::string::npos);
    EXPECT_NE(engine[1].find("after"), std::string::npos);
}

TEST(BundleCipherSettings, DefaultsJsonAndRefusals) {
    Lark::BundleCipherSettings defaults;
    EXPECT_EQ(defaults.AESKey, "QTMRWZKPLNVXJSYU");
    EXPECT_EQ(defaults.SeekPassword, "quillfen");
    EXPECT_EQ(defaults.SeekSaltBytes()[0], 0x3c);
    EXPECT_EQ(defaults.SeekSaltBytes()[15], 0x5e);

    // A name that is absent keeps its default, and an unknown name is ignored.
    auto read = Lark::BundleCipherSettings::FromJson(
        nlohmann::json{{"BundleSeekPassword", "other"}, {"Unrelated", 1}});
    EXPECT_EQ(read.SeekPassword, "other");
    EXPECT_EQ(read.AESKey, defaults.AESKey);
    // In turn: a key of the wrong length, a salt of 2 bytes instead of 16, a salt of the right
    // length that is not hexadecimal, a number where text is needed, and an array instead of an
    // object.
    for (const auto& bad :
         {nlohmann::json{{"BundleAESKey", "short"}}, nlohmann::json{{"BundleSeekSalt", "3c9e"}},
          nlohmann::json{{"BundleSeekSalt", std::string(32, 'g')}}, nlohmann::json{{"BundleSeekPassword", 5}},
          nlohmann::json::array()}) {
        EXPECT_THROW(Lark::BundleCipherSettings::FromJson(bad), ET::ArgumentException) << bad.dump();
    }

    // The ciphers made afterwards use the installed values.
    auto installed = defaults;
    installed.SeekPassword = "other";
    Lark::BundleCipherSettings::SetCurrent(installed);
    EXPECT_EQ(AESStreamProcessorWithSeek().password, "other");
    // The installed settings are shared by the process, so the defaults go back before other tests
    // create ciphers.
    Lark::BundleCipherSettings::SetCurrent(defaults);
    EXPECT_EQ(AESStreamProcessorWithSeek().password, "quillfen");
    EXPECT_THROW(Lark::BundleCipherSettings::SetCurrent(Lark::BundleCipherSettings{"bad"}),
                 ET::ArgumentException);
    // The refused settings replaced nothing.
    EXPECT_EQ(Lark::BundleCipherSettings::Current().AESKey, "QTMRWZKPLNVXJSYU");
}

// --- Bundles through the ciphers ---

std::vector<uint8_t> SampleBundle(Engine::BundleArchiveInfo* info) {
    Engine::AssetBundleWriter writer("code");
    writer.AddBytes("Assets/Bundles/Code/Model.dll.bytes", RandomBytes(10000, 9));
    writer.AddText("Assets/Bundles/Config/UnitConfig.bytes", "units");
    // The checksum put into info belongs to the plain archive, so it can be checked after
    // deciphering with either cipher.
    return writer.ToBytes(info);
}

TEST(BundleCiphers, BundlesOpenThroughEitherCipherAndAWrongKeyIsRefused) {
    Engine::BundleArchiveInfo info;
    auto archive = SampleBundle(&info);

    // Seekable: opened straight from the enciphered file, no deciphered copy.
    AESStreamProcessorWithSeek seek;
    EngineTest::TempFolder folder;
    auto path = folder / "code.bundle";
    {
        auto file = Engine::FileStream::Create(path);
        auto writer = seek.CreateWriteStream(file, "code");
        writer->Write(std::span<const uint8_t>(archive));
        // Disposing the writer also closes the file beneath it, so the complete file is on disk
        // before it is opened for reading.
        writer->Dispose();
    }
    auto bundle = Engine::AssetBundle::LoadFromStream(
        seek.CreateReadStream(Engine::FileStream::OpenRead(path), "code"), info.Crc);
    EXPECT_EQ(bundle->ReadText("Assets/Bundles/Config/UnitConfig.bytes"), "units");
    EXPECT_EQ(bundle->ReadBytes("Assets/Bundles/Code/Model.dll.bytes"), RandomBytes(10000, 9));
    bundle->Unload();

    // Whole-stream: deciphered into memory first; the zero padding after the archive is ignored.
    AESStreamProcessor whole;
    auto enciphered = EncipherAll(whole, archive);
    ASSERT_EQ(enciphered.size() % 16, 0u);
    // Makes sure that this archive really has padding after it; with a size that is a multiple of
    // 16 the test would not show that padding is ignored.
    ASSERT_GT(enciphered.size(), archive.size());
    auto plainCopy = std::make_shared<MemoryStream>();
    // This cipher's read stream cannot seek, so the whole content is copied into a memory stream
    // that can.
    whole.CreateReadStream(std::make_shared<MemoryStream>(enciphered, false), "code")->CopyTo(*plainCopy);
    auto bundle2 = Engine::AssetBundle::LoadFromStream(plainCopy, info.Crc);
    EXPECT_EQ(bundle2->ReadText("Assets/Bundles/Config/UnitConfig.bytes"), "units");

    // Wrong keys: the archive reader refuses the bytes.
    AESStreamProcessorWithSeek wrongSeek("wrong", seek.salt);
    // No checksum is passed, so the refusal comes from the archive format itself.
    EXPECT_THROW(Engine::AssetBundle::LoadFromStream(
                     wrongSeek.CreateReadStream(Engine::FileStream::OpenRead(path), "c")),
                 Engine::BundleFormatException);
    // The key has a valid length, so the constructor accepts it and the copy below runs through;
    // only loading the result fails.
    AESStreamProcessor wrongWhole("AAAAAAAAAAAAAAAA");
    auto garbage = std::make_shared<MemoryStream>();
    wrongWhole.CreateReadStream(std::make_shared<MemoryStream>(enciphered, false), "c")->CopyTo(*garbage);
    EXPECT_THROW(Engine::AssetBundle::LoadFromStream(garbage), Engine::BundleFormatException);
}

}  // namespace
