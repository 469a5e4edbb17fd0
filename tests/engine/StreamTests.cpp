// The stream contract on both real streams (a file on disk and memory): reads, writes, positions past
// the end, lengths, range and state checks; then what only each kind does (file modes and open
// errors, read-only memory, handing the buffer over).

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/stream/FileStream.h"
#include "engine/stream/MemoryStream.h"

namespace {

using Engine::FileAccess;
using Engine::FileMode;
using Engine::FileStream;
using Engine::MemoryStream;
using Engine::SeekOrigin;
using Engine::Stream;

// Iterators do not convert to uint8_t, so the braces pick the range constructor: one byte per
// character and no terminator, which is why "hello world" counts as 11 below.
std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

enum class Kind { File, Memory };

// Each TEST_P body runs once per Kind, so a check belongs here only if it holds for files and
// memory alike.
class StreamContract : public testing::TestWithParam<Kind> {
protected:
    // Returns a new, empty stream behind the base interface, so the tests cannot lean on what one
    // kind adds.
    std::shared_ptr<Stream> Make() {
        if (GetParam() == Kind::Memory) return std::make_shared<MemoryStream>();
        return FileStream::Create(folder / "stream.bin");
    }
    // gtest builds a new fixture for each test, and the folder outlives the stream because the
    // test body's shared_ptr goes first.
    EngineTest::TempFolder folder;
};

// The lambda makes the test names end in File or Memory instead of an index.
INSTANTIATE_TEST_SUITE_P(Kinds, StreamContract, testing::Values(Kind::File, Kind::Memory),
                         [](const auto& test) { return test.param == Kind::File ? "File" : "Memory"; });

TEST_P(StreamContract, WritesReadBackAtAnyPosition) {
    auto stream = Make();
    EXPECT_TRUE(stream->CanRead() && stream->CanWrite() && stream->CanSeek());
    stream->Write(Bytes("hello world"));
    EXPECT_EQ(stream->Length(), 11);
    EXPECT_EQ(stream->Position(), 11);

    // 11 - 5 = 6, the index of the 'w'; Seek returns the new position.
    EXPECT_EQ(stream->Seek(-5, SeekOrigin::End), 6);
    std::vector<uint8_t> buffer(8, '.');
    // Six bytes are asked for at offset 2 but five are left, so indices 2 to 6 are filled and the
    // dots at 0, 1 and 7 must survive.
    EXPECT_EQ(stream->Read(buffer, 2, 6), 5u);  // short read at the end
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "..world.");
    // At the end a read reports 0 bytes; it does not throw.
    EXPECT_EQ(stream->Read(buffer, 0, 8), 0u);

    stream->SetPosition(0);
    // From 0 this lands on index 4, the 'o' of "hello", which the one-byte write replaces in
    // place.
    EXPECT_EQ(stream->Seek(4, SeekOrigin::Current), 4);
    stream->Write(Bytes("O"));
    stream->SetPosition(0);
    std::vector<uint8_t> all(11);
    stream->ReadExactly(all);
    EXPECT_EQ(std::string(all.begin(), all.end()), "hellO world");
}

TEST_P(StreamContract, WritingPastTheEndFillsTheGapWithZeros) {
    auto stream = Make();
    // A position past the end is legal and adds nothing by itself; the write then makes the length
    // 5 + 2 = 7.
    stream->SetPosition(5);
    std::vector<uint8_t> none(4);
    EXPECT_EQ(stream->Read(none), 0u);
    stream->Write(Bytes("ab"));
    EXPECT_EQ(stream->Length(), 7);
    stream->SetPosition(0);
    // Filled with 0xff so that the zeros found afterwards can only have come from the stream.
    std::vector<uint8_t> all(7, 0xff);
    stream->ReadExactly(all);
    EXPECT_EQ(all, (std::vector<uint8_t>{0, 0, 0, 0, 0, 'a', 'b'}));
}

TEST_P(StreamContract, SetLengthTruncatesExtendsAndClampsThePosition) {
    auto stream = Make();
    stream->Write(Bytes("0123456789"));
    // The position was 10, now past the end, so it has to come down to 4.
    stream->SetLength(4);
    EXPECT_EQ(stream->Length(), 4);
    EXPECT_EQ(stream->Position(), 4);
    // The two regained bytes must read as zeros, not as the old '4' and '5' that stood there
    // before the cut.
    stream->SetLength(6);
    stream->SetPosition(0);
    std::vector<uint8_t> all(6);
    stream->ReadExactly(all);
    EXPECT_EQ(all, (std::vector<uint8_t>{'0', '1', '2', '3', 0, 0}));
}

TEST_P(StreamContract, BadRangesAndPositionsAreRefused) {
    auto stream = Make();
    std::vector<uint8_t> buffer(4);
    EXPECT_THROW(stream->Read(buffer, 3, 2), std::out_of_range);
    // Offset 5 lies outside a buffer of 4, so it is refused even though no byte is asked for.
    EXPECT_THROW(stream->Read(buffer, 5, 0), std::out_of_range);
    // 1 + SIZE_MAX wraps to 0, so a check that simply adds offset and count would let this
    // through.
    EXPECT_THROW(stream->Write(buffer, 1, SIZE_MAX), std::out_of_range);
    EXPECT_THROW(stream->SetPosition(-1), Engine::IOException);
    EXPECT_THROW(stream->Seek(-1, SeekOrigin::Begin), Engine::IOException);
    // Position 1 matters: from 0 the next seek would land exactly on INT64_MAX and the sum would
    // not overflow.
    stream->SetPosition(1);
    EXPECT_THROW(stream->Seek(INT64_MAX, SeekOrigin::Current), Engine::IOException) << "no overflow";
    stream->SetPosition(0);
    // An offset equal to the buffer's size is still valid when the count is 0; compare offset 5
    // above.
    EXPECT_EQ(stream->Read(buffer, 4, 0), 0u);
    std::vector<uint8_t> more(4);
    // Asking for exactly zero bytes succeeds even on this empty stream, while the four bytes asked
    // for next cannot be supplied and throw.
    stream->ReadExactly(std::span<uint8_t>(more.data(), 0));
    EXPECT_THROW(stream->ReadExactly(more), Engine::IOException);
}

TEST_P(StreamContract, DisposedStreamRefusesEveryCall) {
    auto stream = Make();
    stream->Write(Bytes("abc"));
    stream->Dispose();
    // A second Dispose must do nothing, not throw.
    stream->Dispose();
    EXPECT_TRUE(stream->IsDisposed());
    // The capability queries are the exception to the test's name: after disposal they answer
    // false, while the calls below throw.
    EXPECT_FALSE(stream->CanRead() || stream->CanWrite() || stream->CanSeek());
    std::vector<uint8_t> buffer(2);
    EXPECT_THROW(stream->Read(buffer), Engine::ObjectDisposedException);
    EXPECT_THROW(stream->Write(Bytes("x")), Engine::ObjectDisposedException);
    EXPECT_THROW((void)stream->Length(), Engine::ObjectDisposedException);
    EXPECT_THROW((void)stream->Position(), Engine::ObjectDisposedException);
    EXPECT_THROW(stream->Seek(0, SeekOrigin::Begin), Engine::ObjectDisposedException);
    EXPECT_THROW(stream->SetLength(0), Engine::ObjectDisposedException);
    EXPECT_THROW(stream->Flush(), Engine::ObjectDisposedException);
}

TEST_P(StreamContract, CopyToMovesTheRestInChunks) {
    auto source = Make();
    std::vector<uint8_t> data(10000);
    // The values wrap after 255, so the pattern repeats every 256 bytes, and a chunk of 333 that
    // is lost or copied twice shifts it visibly.
    std::iota(data.begin(), data.end(), uint8_t{0});
    source->Write(data);
    source->SetPosition(100);
    MemoryStream target;
    // Copying starts at the current position: 10000 - 100 = 9900 bytes, moved as 29 chunks of 333
    // and a last one of 243.
    EXPECT_EQ(source->CopyTo(target, 333), 9900);
    EXPECT_EQ(target.ToArray(), std::vector<uint8_t>(data.begin() + 100, data.end()));
    // A chunk size of 0 could never make progress, so it is refused even with the source already
    // at its end.
    EXPECT_THROW(source->CopyTo(target, 0), std::out_of_range);
}

TEST(FileStream, ModesAndOpenErrors) {
    EngineTest::TempFolder folder;
    auto path = folder / "f.bin";
    // Open does not create the file. Neither may any other refused call before the CreateNew
    // below, which succeeds only if the path is still unused.
    EXPECT_THROW(FileStream(path, FileMode::Open, FileAccess::Read), Engine::IOException);
    try {
        FileStream missing(folder / "none" / "x", FileMode::Create, FileAccess::Write);
        FAIL() << "opened a file in a missing folder";
    } catch (const Engine::IOException& e) {
        // The message has to carry the path, so that a failed open can be traced to its file.
        EXPECT_NE(std::string(e.what()).find("none/x"), std::string::npos) << e.what();
    }
    // A directory needs its own refusal, since POSIX lets one be opened for reading.
    EXPECT_THROW(FileStream(folder.Path(), FileMode::Open, FileAccess::Read), Engine::IOException);
    EXPECT_THROW(FileStream(path, FileMode::Create, FileAccess::Read), std::invalid_argument);

    // The temporary stream is destroyed at the end of this statement, so the six bytes must have
    // reached the file by then.
    FileStream(path, FileMode::CreateNew, FileAccess::Write).Write(Bytes("abcdef"));
    EXPECT_THROW(FileStream(path, FileMode::CreateNew, FileAccess::Write), Engine::IOException);
    // OpenOrCreate keeps what an existing file holds; Create, at the end of the test, empties it.
    EXPECT_EQ(FileStream(path, FileMode::OpenOrCreate, FileAccess::ReadWrite).Length(), 6);

    auto reader = FileStream::OpenRead(path);
    EXPECT_FALSE(reader->CanWrite());
    EXPECT_THROW(reader->Write(Bytes("x")), Engine::NotSupportedException);
    EXPECT_THROW(reader->SetLength(0), Engine::NotSupportedException);
    auto writer = std::make_shared<FileStream>(path, FileMode::Open, FileAccess::Write);
    std::vector<uint8_t> buffer(2);
    EXPECT_THROW(writer->Read(buffer), Engine::NotSupportedException);

    EXPECT_EQ(FileStream::Create(path)->Length(), 0) << "Create truncates";
}

TEST(MemoryStream, ReadOnlyBytesAndHandingTheBufferOver) {
    // The false makes the stream read-only although it owns its bytes.
    MemoryStream readOnly(Bytes("abc"), false);
    EXPECT_FALSE(readOnly.CanWrite());
    EXPECT_THROW(readOnly.Write(Bytes("x")), Engine::NotSupportedException);
    EXPECT_THROW(readOnly.SetLength(1), Engine::NotSupportedException);
    std::vector<uint8_t> buffer(3);
    readOnly.ReadExactly(buffer);
    EXPECT_EQ(buffer, Bytes("abc"));

    MemoryStream stream(Bytes("xyz"));
    // A stream over given bytes starts at 0, so without this seek the '!' would replace the 'x'.
    stream.Seek(0, SeekOrigin::End);
    stream.Write(Bytes("!"));
    // Taking the buffer leaves an empty stream at position 0, not a disposed one: Length and
    // Position still answer.
    EXPECT_EQ(stream.TakeBuffer(), Bytes("xyz!"));
    EXPECT_EQ(stream.Length(), 0);
    EXPECT_EQ(stream.Position(), 0);
}

TEST(MemoryStream, SharedBytesAreReadWithoutACopyAndLent) {
    auto bytes = std::make_shared<const std::vector<uint8_t>>(Bytes("shared bytes"));
    MemoryStream first(bytes);
    MemoryStream second(bytes);
    EXPECT_FALSE(first.CanWrite());
    EXPECT_THROW(first.Write(Bytes("x")), Engine::NotSupportedException);
    // Equal addresses prove that the stream reads the caller's vector itself.
    EXPECT_EQ(first.Bytes().data(), bytes->data()) << "no copy";

    std::span<const uint8_t> view;
    first.SetPosition(7);
    // The request is an upper limit: 12 - 7 = 5 bytes are lent, and the position moves on by those
    // five.
    ASSERT_TRUE(first.TryReadSpan(100, view));
    EXPECT_EQ(std::string(view.begin(), view.end()), "bytes");
    EXPECT_EQ(first.Position(), 12);
    // True means that the stream can lend, not that bytes were left; the end shows as an empty
    // view.
    ASSERT_TRUE(first.TryReadSpan(100, view));
    EXPECT_TRUE(view.empty()) << "at the end";
    first.SetPosition(50);
    ASSERT_TRUE(first.TryReadSpan(4, view));
    EXPECT_TRUE(view.empty()) << "past the end";
    // An empty loan past the end leaves the position where it was and does not pull it back to 12.
    EXPECT_EQ(first.Position(), 50);

    std::vector<uint8_t> all(12);
    // Each stream has its own position, so this one reads all 12 bytes from the start while the
    // first stands at 50.
    second.ReadExactly(all);
    EXPECT_EQ(all, *bytes);
    second.Dispose();
    // The two owners left are the local pointer and the first stream.
    EXPECT_EQ(bytes.use_count(), 2) << "disposal lets go of the bytes";
    EXPECT_FALSE(FileStream::Create(testing::TempDir() + "/lend.bin")->TryReadSpan(1, view))
        << "files do not lend";
}

TEST(MemoryStream, RandomOperationsMatchAPlainModel) {
    // A fixed seed gives the same operations on every run, so a failure can be repeated.
    std::mt19937 random(7);
    MemoryStream stream;
    std::vector<uint8_t> model;
    int64_t position = 0;
    for (int step = 0; step < 2000; ++step) {
        switch (random() % 4) {
            case 0: {  // write
                std::vector<uint8_t> data(random() % 40);
                for (auto& b : data)
                    b = static_cast<uint8_t>(random());
                stream.Write(data);
                // An empty write past the end must not grow the stream; otherwise resize also
                // fills the gap with zeros.
                if (!data.empty() && model.size() < position + data.size())
                    model.resize(position + data.size());
                std::copy(data.begin(), data.end(), model.begin() + position);
                position += static_cast<int64_t>(data.size());
                break;
            }
            case 1: {  // read
                std::vector<uint8_t> data(random() % 40);
                size_t n = stream.Read(data);
                // The end is tested first because the unsigned subtraction would wrap for a
                // position past it.
                size_t expected = position >= static_cast<int64_t>(model.size())
                                      ? 0
                                      : std::min(data.size(), model.size() - static_cast<size_t>(position));
                ASSERT_EQ(n, expected);
                ASSERT_TRUE(std::equal(data.begin(), data.begin() + n, model.begin() + position));
                position += static_cast<int64_t>(n);
                break;
            }
            case 2:
                // Reaches up to 19 past the end, and adding 20 keeps the divisor above zero when
                // the model is empty.
                position = static_cast<int64_t>(random() % (model.size() + 20));
                stream.SetPosition(position);
                break;
            default: {
                auto length = static_cast<int64_t>(random() % (model.size() + 20));
                stream.SetLength(length);
                model.resize(static_cast<size_t>(length));
                // Shrinking pulls the position back, say from 30 to 10 for length 10; growing
                // leaves it alone.
                position = std::min(position, length);
                break;
            }
        }
        // ASSERT ends the test at the first difference, since later steps would only repeat it.
        ASSERT_EQ(stream.Position(), position);
        ASSERT_EQ(stream.Length(), static_cast<int64_t>(model.size()));
    }
}

}  // namespace
