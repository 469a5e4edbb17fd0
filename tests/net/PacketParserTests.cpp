// The framing parsers as pure code over a ring buffer: size limits, packets split across arrivals,
// several packets in one arrival, stream positions, and the ring buffer underneath.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/CircularBuffer.h"
#include "net/MemoryStream.h"
#include "net/PacketParser.h"
#include "net/PomeloPacketParser.h"
#include "net/SprotoPacketParser.h"

namespace ET {
namespace {

using Bytes = std::vector<uint8_t>;

// One parser of any framing over its own buffer; `Next` feeds bytes and returns the next packet (its
// bytes after the prefix, Pomelo with its type byte in front) and its stream position.
class AnyParser {
public:
    // The enumerators convert to int, so failure traces print the kind as 0 to 3 in this order.
    enum Kind { Outer, Inner, Pomelo, Sproto };

    // Outer and Inner share the `outer` pointer and differ only in the ServiceType passed on. One
    // of the three pointers is set, and Parse picks its branch by which one that is.
    explicit AnyParser(Kind kind) : kind(kind) {
        if (kind == Outer) outer = std::make_unique<PacketParser>(buffer, ServiceType::Outer);
        if (kind == Inner) outer = std::make_unique<PacketParser>(buffer, ServiceType::Inner);
        if (kind == Pomelo) pomelo = std::make_unique<PomeloPacketParser>(buffer);
        if (kind == Sproto) sproto = std::make_unique<SprotoPacketParser>(buffer);
    }

    void Feed(const Bytes& bytes) { buffer.Write(bytes); }

    // `bytes` is a copy, so a result stays usable after the next Parse. For Sproto `position` is a
    // fixed 0, not a measured value.
    struct Result {
        Bytes bytes;
        size_t position;
    };
    // nullopt means the bytes so far do not complete a packet; a refused size comes out as the
    // parser's exception. Streams are copied from their start whatever their position, so the
    // bytes ahead of the message are compared too.
    std::optional<Result> Parse() {
        if (outer) {
            if (!outer->Parse()) return std::nullopt;
            auto& s = outer->Stream();
            return Result{Bytes(s.Bytes().begin(), s.Bytes().end()), s.Position()};
        }
        if (pomelo) {
            if (!pomelo->Parse()) return std::nullopt;
            auto& s = pomelo->Stream();
            // The type is held twice, as the stream's first byte and in PacketType. Checking it
            // here covers every Pomelo packet that a test parses.
            EXPECT_EQ(s.GetBuffer()[0], pomelo->PacketType());
            return Result{Bytes(s.Bytes().begin(), s.Bytes().end()), s.Position()};
        }
        if (!sproto->Parse()) return std::nullopt;
        return Result{sproto->Bytes(), 0};
    }

    Kind kind;
    // Feed writes here after the parser was built on this buffer. It is declared ahead of the
    // parser pointers so that it is destroyed after them.
    CircularBuffer buffer;

private:
    std::unique_ptr<PacketParser> outer;
    std::unique_ptr<PomeloPacketParser> pomelo;
    std::unique_ptr<SprotoPacketParser> sproto;
};

// A packet framed by hand: the prefix of `kind` for `body`, then the body.
Bytes Frame(AnyParser::Kind kind, const Bytes& body, uint8_t pomeloType = 4) {
    // Outer and Inner put the low size byte first, Pomelo and Sproto the high one: 300 bytes
    // (0x12C) give 2C 01 for Outer, 01 2C for Sproto and 04 00 01 2C for Pomelo. A size wider than
    // the prefix loses its upper bits without notice, so callers keep bodies within it.
    size_t n = body.size();
    Bytes out;
    switch (kind) {
        case AnyParser::Outer:
            out = {uint8_t(n), uint8_t(n >> 8)};
            break;
        case AnyParser::Inner:
            out = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
            break;
        case AnyParser::Pomelo:
            out = {pomeloType, uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
            break;
        case AnyParser::Sproto:
            out = {uint8_t(n >> 8), uint8_t(n)};
            break;
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Byte i is seed + 7i modulo 256, so Body(3) is 1, 8, 15. As 7 is odd, 256 neighbouring bytes all
// differ and a lost or swapped byte shows; different seeds tell packets apart.
Bytes Body(size_t n, uint8_t seed = 1) {
    Bytes body(n);
    for (size_t i = 0; i < n; ++i)
        body[i] = uint8_t(seed + i * 7);
    return body;
}

// What a parser hands out for `body`: Pomelo puts the type byte in front.
Bytes Expected(AnyParser::Kind kind, const Bytes& body, uint8_t pomeloType = 4) {
    if (kind != AnyParser::Pomelo) return body;
    Bytes out{pomeloType};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// `prefix` is fed without a body. `size` is the number expected at the end of the error text,
// signed so that it can hold -1, and is read only for refused rows.
struct SizeCase {
    const char* name;
    AnyParser::Kind kind;
    Bytes prefix;
    bool refused;
    int64_t size;
};

TEST(PacketParser, SizeLimitsOfEveryFraming) {
    // Outer takes 2 to 65535, the most its two bytes can express. Inner and Pomelo both end at
    // 1048560 (0x0FFFF0), written F0 FF 0F 00 by Inner and 0F FF F0 by Pomelo. Four FF bytes read
    // as a signed 32-bit number give -1, which falls below the minimum.
    const SizeCase cases[] = {
        {"outer 0", AnyParser::Outer, {0, 0}, true, 0},
        {"outer 1", AnyParser::Outer, {1, 0}, true, 1},
        {"outer 2", AnyParser::Outer, {2, 0}, false, 2},
        {"outer 65535", AnyParser::Outer, {0xFF, 0xFF}, false, 65535},
        {"inner 1", AnyParser::Inner, {1, 0, 0, 0}, true, 1},
        {"inner 2", AnyParser::Inner, {2, 0, 0, 0}, false, 2},
        {"inner 1048560", AnyParser::Inner, {0xF0, 0xFF, 0x0F, 0}, false, 1048560},
        {"inner 1048561", AnyParser::Inner, {0xF1, 0xFF, 0x0F, 0}, true, 1048561},
        {"inner negative", AnyParser::Inner, {0xFF, 0xFF, 0xFF, 0xFF}, true, -1},
        {"pomelo 1048560", AnyParser::Pomelo, {4, 0x0F, 0xFF, 0xF0}, false, 1048560},
        {"pomelo 1048561", AnyParser::Pomelo, {4, 0x0F, 0xFF, 0xF1}, true, 1048561},
        {"pomelo largest 24-bit", AnyParser::Pomelo, {4, 0xFF, 0xFF, 0xFF}, true, 0xFFFFFF},
        {"sproto 65535", AnyParser::Sproto, {0xFF, 0xFF}, false, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnyParser parser(c.kind);
        parser.Feed(c.prefix);
        // Only the prefix has been fed, so the refusal has to come before a single body byte is
        // there.
        if (c.refused) {
            try {
                parser.Parse();
                ADD_FAILURE() << "size accepted";
            } catch (const std::exception& e) {
                EXPECT_EQ(std::string(e.what()),
                          "recv packet size error, 可能是外网探测端口: " + std::to_string(c.size));
            }
        } else {
            EXPECT_FALSE(parser.Parse());  // the prefix is taken, the body awaited
            EXPECT_EQ(parser.buffer.Length(), 0);
        }
    }
}

TEST(PacketParser, PacketsSplitAnywhereAcrossArrivals) {
    for (auto kind : {AnyParser::Outer, AnyParser::Inner, AnyParser::Pomelo, AnyParser::Sproto}) {
        Bytes body = Body(40);
        Bytes framed = Frame(kind, body);
        // Every split point of the framed packet into two arrivals, and one byte at a time.
        for (size_t cut = 1; cut < framed.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " cut " << cut);
            AnyParser parser(kind);
            parser.Feed(Bytes(framed.begin(), framed.begin() + cut));
            // This Parse makes the parser stop at the cut, inside the prefix or inside the body,
            // and go on later from its own state. An Outer packet here is 42 bytes and the cuts
            // run from 1 to 41, so neither arrival is empty.
            ASSERT_FALSE(parser.Parse());
            parser.Feed(Bytes(framed.begin() + cut, framed.end()));
            auto packet = parser.Parse();
            ASSERT_TRUE(packet);
            EXPECT_EQ(packet->bytes, Expected(kind, body));
            EXPECT_FALSE(parser.Parse());
        }
        AnyParser trickle(kind);
        // Stops one byte short of the end: the packet may appear only once the last byte is fed
        // below.
        for (size_t i = 0; i + 1 < framed.size(); ++i) {
            trickle.Feed({framed[i]});
            ASSERT_FALSE(trickle.Parse()) << "kind " << kind << " byte " << i;
        }
        trickle.Feed({framed.back()});
        auto packet = trickle.Parse();
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->bytes, Expected(kind, body));
    }
}

TEST(PacketParser, TwoPacketsInOneArrivalComeFromTwoParses) {
    for (auto kind : {AnyParser::Outer, AnyParser::Inner, AnyParser::Pomelo, AnyParser::Sproto}) {
        SCOPED_TRACE(kind);
        // Lengths and seeds differ, and so do the Pomelo types 4 and 3, so a parse that mixes up
        // the two packets cannot pass.
        Bytes first = Body(12, 1), second = Body(30, 9);
        Bytes both = Frame(kind, first, 4);
        Bytes framedSecond = Frame(kind, second, 3);
        both.insert(both.end(), framedSecond.begin(), framedSecond.end());
        AnyParser parser(kind);
        parser.Feed(both);
        auto a = parser.Parse();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->bytes, Expected(kind, first, 4));
        auto b = parser.Parse();
        ASSERT_TRUE(b);
        EXPECT_EQ(b->bytes, Expected(kind, second, 3));
        EXPECT_FALSE(parser.Parse());
    }
}

TEST(PacketParser, PacketsAroundAChunkEndAreCutWholeAndTheUsedChunksReleased) {
    for (auto kind : {AnyParser::Outer, AnyParser::Inner}) {
        const size_t prefix = kind == AnyParser::Outer ? 2 : 4;
        // A lead packet of `lead` bytes puts the next one at every position around the first chunk's
        // end: ending before it, exactly at it, with its body or its prefix split by it, after it.
        for (size_t lead = CircularBuffer::ChunkSize - 14; lead <= CircularBuffer::ChunkSize + 2; ++lead) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " lead " << lead);
            AnyParser parser(kind);
            // `lead` counts the prefix, hence the subtraction. The second packet takes 8 bytes for
            // Outer and 10 for Inner: with Outer, a lead of ChunkSize - 8 ends it exactly at the
            // chunk's end, ChunkSize - 1 splits its prefix, and ChunkSize starts it in the next
            // chunk.
            const std::vector<Bytes> bodies = {Body(lead - prefix, 3), Body(6, 5), Body(3000, 7)};
            Bytes all;
            for (const auto& body : bodies) {
                Bytes framed = Frame(kind, body);
                all.insert(all.end(), framed.begin(), framed.end());
            }
            parser.Feed(all);
            for (const auto& body : bodies) {
                auto packet = parser.Parse();
                ASSERT_TRUE(packet);
                EXPECT_EQ(packet->bytes, body);
                // Inner reports 10 even for the 6-byte body, where that position lies past the end
                // of the stream.
                EXPECT_EQ(packet->position, kind == AnyParser::Outer ? 2u : 10u);
            }
            EXPECT_FALSE(parser.Parse());
            EXPECT_EQ(parser.buffer.Length(), 0);
            // Drained chunks leave the buffer, but one chunk stays even when no bytes are stored.
            EXPECT_EQ(parser.buffer.ChunkCount(), 1u);
        }
    }
    // A size out of range is refused however many bytes follow it.
    for (auto [kind, prefix] : {std::pair{AnyParser::Outer, Bytes{1, 0}},
                                std::pair{AnyParser::Inner, Bytes{0xF1, 0xFF, 0x0F, 0}}}) {
        AnyParser parser(kind);
        parser.Feed(prefix);
        parser.Feed(Body(100));
        EXPECT_THROW(parser.Parse(), std::exception) << kind;
    }
}

TEST(PacketParser, StreamsArePositionedAtTheMessage) {
    struct Case {
        AnyParser::Kind kind;
        size_t bodySize;
        size_t position;
    };
    // Inner skips an 8-byte actor id and a 2-byte opcode, 10 in all. A Pomelo stream is left at
    // its end: the type byte plus 20 body bytes make 21, and an empty body leaves 1.
    for (const Case c : {Case{AnyParser::Outer, 20, 2}, Case{AnyParser::Inner, 20, 10},
                         Case{AnyParser::Pomelo, 20, 21}, Case{AnyParser::Pomelo, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " body " << c.bodySize);
        AnyParser parser(c.kind);
        parser.Feed(Frame(c.kind, Body(c.bodySize)));
        auto packet = parser.Parse();
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->position, c.position);
        EXPECT_EQ(packet->bytes, Expected(c.kind, Body(c.bodySize)));
    }
}

TEST(PomeloPacketParser, EmptyBodyIsJustTheTypeByteAndTheNextHeaderIsAwaited) {
    AnyParser parser(AnyParser::Pomelo);
    // Four bytes form a complete packet of type 3 and size 0; the last two are half of the next
    // header, which the second Feed completes to 4, 0, 0, 1.
    parser.Feed({3, 0, 0, 0, 4, 0});
    auto heartbeat = parser.Parse();
    ASSERT_TRUE(heartbeat);
    // Braces make one byte of value 3; parentheses would make three zero bytes.
    EXPECT_EQ(heartbeat->bytes, Bytes{3});
    EXPECT_FALSE(parser.Parse());
    parser.Feed({0, 1, 0x55});
    auto data = parser.Parse();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->bytes, (Bytes{4, 0x55}));
}

TEST(PomeloPacketParser, WritePacketSizeFramesTheDataExample) {
    uint8_t header[4] = {};
    PomeloPacketParser::WritePacketSize(header, uint8_t(PomeloPacketType::PKG_DATA), 300);
    EXPECT_EQ(Bytes(header, header + 4), (Bytes{0x04, 0x00, 0x01, 0x2C}));
    // 0x1000000 is one more than three size bytes can hold.
    EXPECT_THROW(PomeloPacketParser::WritePacketSize(header, 4, 0x1000000), std::exception);
    uint8_t small[3] = {};
    // The header takes four bytes, so a three-byte target is refused rather than overrun.
    EXPECT_THROW(PomeloPacketParser::WritePacketSize(small, 4, 1), std::exception);
}

TEST(CircularBuffer, ChunksAreAddedWhenFullAndReusedFromTheCache) {
    CircularBuffer buffer;
    EXPECT_EQ(buffer.ChunkCount(), 1u);
    // A write that fills the chunk exactly adds the next chunk at once.
    buffer.CommitWrite(CircularBuffer::ChunkSize);
    EXPECT_EQ(buffer.ChunkCount(), 2u);
    EXPECT_EQ(buffer.LastIndex, 0);
    EXPECT_EQ(buffer.Length(), CircularBuffer::ChunkSize);

    Bytes big = Body(3 * CircularBuffer::ChunkSize + 100);
    buffer.Write(big);
    EXPECT_EQ(buffer.Length(), int64_t(4 * CircularBuffer::ChunkSize + 100));
    // The first chunk was committed without being written, so its contents are read off and not
    // compared.
    Bytes skip(CircularBuffer::ChunkSize);
    buffer.Read(skip);
    Bytes back(big.size());
    buffer.Read(back);
    EXPECT_EQ(back, big);
    EXPECT_EQ(buffer.Length(), 0);
    EXPECT_EQ(buffer.ChunkCount(), 1u);
    // The bytes had spread over five chunks, four full ones and 100 bytes in a fifth. The four
    // drained ones went to the cache.
    EXPECT_EQ(buffer.CachedChunkCount(), 4u);

    // Refilling takes the spare chunks before allocating.
    buffer.Write(big);
    // `big` needs three chunks beyond the current one, which leaves one of the four spares.
    EXPECT_EQ(buffer.CachedChunkCount(), 1u);
}

TEST(CircularBuffer, ReadingMoreThanStoredRaisesAndTakesNothing) {
    CircularBuffer buffer;
    buffer.Write(Bytes{1, 2, 3});
    Bytes out(5);
    try {
        buffer.Read(out);
        FAIL();
    } catch (const std::exception& e) {
        // The text gives the stored count first, then the requested one.
        EXPECT_STREQ(e.what(), "bufferList length < count, 3 5");
    }
    EXPECT_EQ(buffer.Length(), 3);
    MemoryStream stream;
    EXPECT_THROW(buffer.Read(stream, 4), std::exception);
    buffer.Read(stream, 3);
    // A length of 3 also shows that the failed read above put nothing into the stream.
    EXPECT_EQ(stream.Length(), 3u);
    // A whole chunk can be committed only into an empty chunk; three bytes of this one were
    // already used by the write.
    EXPECT_THROW(buffer.CommitWrite(CircularBuffer::ChunkSize), std::exception);
}

}  // namespace
}  // namespace ET
