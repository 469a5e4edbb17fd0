// The kick message and the sproto runtime under it: the published encodings byte for byte, unknown
// fields skipped, and malformed input refused without reading outside the buffer.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net/Sproto.h"
#include "net/kick_user1.h"

namespace ET {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(kick_user1, EncodesTheReasonInlineOrInTheDataPart) {
    struct Case {
        int64_t reason;
        Bytes encoded;
    };
    // The first word counts the fields, low byte first. A small value v is stored in its field
    // word as (v + 1) * 2: 0 gives 2 and 32766 gives 0xfffe. For 32767 that would be 65536, too
    // big for the word, so the word is 0 and the value follows as a length and 4 bytes, or 8 when
    // 32 bits are too few. Negative values go there too.
    const Case cases[] = {
        {0, {0x01, 0x00, 0x02, 0x00}},
        {32766, {0x01, 0x00, 0xfe, 0xff}},
        {32767, {0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xff, 0x7f, 0x00, 0x00}},
        {40000, {0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x40, 0x9c, 0x00, 0x00}},
        {5000000000,
         {0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0xf2, 0x05, 0x2a, 0x01, 0x00, 0x00, 0x00}},
        {-1, {0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff}},
        {INT64_MIN, {0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x80}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        kick_user1::request request;
        request.reason(c.reason);
        EXPECT_EQ(request.encode(), c.encoded);
        Sproto::SprotoStream stream;
        EXPECT_EQ(request.encode(stream), int(c.encoded.size()));

        kick_user1::request decoded(c.encoded);
        // Must hold for reason 0 as well: a stored zero differs from an absent field.
        EXPECT_TRUE(decoded.HasReason());
        EXPECT_EQ(decoded.reason(), c.reason);
    }
}

TEST(kick_user1, AbsentReasonIsAMessageWithoutFields) {
    kick_user1::request request;
    EXPECT_FALSE(request.HasReason());
    // The getter gives 0 for an absent reason, so HasReason is needed to tell the two apart.
    EXPECT_EQ(request.reason(), 0);
    EXPECT_EQ(request.encode(), (Bytes{0x00, 0x00}));
    kick_user1::request decoded(Bytes{0x00, 0x00});
    EXPECT_FALSE(decoded.HasReason());
    EXPECT_EQ(decoded.reason(), 0);
}

TEST(kick_user1, FieldsItDoesNotKnowAreSkipped) {
    struct Case {
        const char* name;
        Bytes bytes;
        bool hasReason;
        int64_t reason;
    };
    // An odd field word w skips (w + 1) / 2 tags: 0x0001 skips tag 0, and 0x07cf (1999) skips 1000
    // tags, so the next field has tag 1000. Blobs in the data part follow the order of their zero
    // words, so the reader must step over an unknown blob by its length, whatever that is.
    const Case cases[] = {
        {"tag 1 inline", {0x02, 0x00, 0x52, 0x00, 0x0e, 0x00}, true, 40},
        {"tag 1 in the data part",
         {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x40, 0x9c, 0x00,
          0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0xf2, 0x05, 0x2a, 0x01, 0x00, 0x00, 0x00},
         true,
         40000},
        {"reason inline, a string at tag 1",
         {0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x68, 0x69},
         true,
         1},
        {"only tag 1 (tag 0 skipped)", {0x02, 0x00, 0x01, 0x00, 0x10, 0x00}, false, 0},
        {"tag 1000 only", {0x02, 0x00, 0xcf, 0x07, 0x04, 0x00}, false, 0},
        {"trailing bytes after the message", {0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kick_user1::request decoded(c.bytes);
        EXPECT_EQ(decoded.HasReason(), c.hasReason);
        EXPECT_EQ(decoded.reason(), c.reason);
    }
}

TEST(kick_user1, MalformedBytesAreRefused) {
    // A length of 0xffffffff would wrap if added to an offset in 32 bits (plus 4 gives 3), so the
    // bounds check must not be done that way. In the last row the reason itself is readable, yet
    // the message is refused because the blob of tag 1 claims 9 bytes and has none.
    const Bytes cases[] = {
        {},
        {0x01},
        {0x01, 0x00},                                                  // one field word promised, none there
        {0x02, 0x00, 0x02, 0x00},                                      // two promised, one there
        {0x01, 0x00, 0x00, 0x00},                                      // data part missing
        {0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00},                    // truncated blob length
        {0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x40, 0x9c},  // truncated blob
        {0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00},        // length near 2^32
        {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02},  // integer blob of 2 bytes
        {0x02, 0x00, 0x02, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00},  // unknown field's blob truncated
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        // The braces matter: with parentheses this statement would declare a new variable named
        // `bytes` and decode nothing.
        EXPECT_THROW(kick_user1::request{bytes}, Sproto::SprotoException);
    }
}

TEST(kick_user1, TheReaderKeepsNoBytesOfTheCaller) {
    Sproto::SprotoTypeDeserialize read;
    {
        Bytes bytes{0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x40, 0x9c, 0x00, 0x00};
        // `bytes` is destroyed at the end of this block, so the reads below work only from the
        // reader's own copy.
        read.init(bytes);
    }
    EXPECT_EQ(read.read_tag(), 0);
    EXPECT_EQ(read.read_integer(), 40000);

    // A request prepared anew forgets the reason it had.
    kick_user1::request request(Bytes{0x01, 0x00, 0x04, 0x00});
    EXPECT_EQ(request.reason(), 1);
    // Here init supplies the new bytes and decode reads the fields, in that order. The constructor
    // that takes bytes does both.
    request.init(Bytes{0x00, 0x00});
    request.decode();
    EXPECT_FALSE(request.HasReason());
    EXPECT_EQ(request.reason(), 0);

    // A refused message leaves nothing of the earlier one to read.
    read.init(Bytes{0x01, 0x00, 0x04, 0x00});
    // Promises five field words, but a single byte follows. The read below must then throw instead
    // of returning tag 0 of the message before it.
    EXPECT_THROW(read.init(Bytes{0x05, 0x00, 0x01}), Sproto::SprotoException);
    EXPECT_THROW(read.read_tag(), Sproto::SprotoException);
}

TEST(SprotoTypeSerialize, WritesSkipWordsAndRefusesDescendingTags) {
    Sproto::SprotoStream stream;
    Sproto::SprotoTypeSerialize serialize(6);
    serialize.open(stream);
    serialize.write_integer(1, 0);
    serialize.write_boolean(true, 2);
    serialize.write_string("hi", 5);
    // 2 bytes of count, five field words (10 bytes), then a 4-byte length and the 2 bytes of "hi".
    // The words are 4 for the integer 1, 1 to skip tag 1, 4 for true, 3 to skip tags 3 and 4, and
    // 0 for the string in the data part.
    EXPECT_EQ(serialize.close(), 18);
    auto written = stream.Buffer();
    EXPECT_EQ(Bytes(written.begin(), written.end()),
              (Bytes{0x05, 0x00, 0x04, 0x00, 0x01, 0x00, 0x04, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00,
                     0x00, 0x68, 0x69}));

    Sproto::SprotoTypeDeserialize read;
    read.init(written);
    // A value is read after its tag. Skip words are not reported: the tags come back as 0, 2 and
    // 5, then -1 at the end.
    EXPECT_EQ(read.read_tag(), 0);
    EXPECT_EQ(read.read_integer(), 1);
    EXPECT_EQ(read.read_tag(), 2);
    EXPECT_TRUE(read.read_boolean());
    EXPECT_EQ(read.read_tag(), 5);
    EXPECT_EQ(read.read_string(), "hi");
    EXPECT_EQ(read.read_tag(), -1);
    EXPECT_EQ(read.size(), written.size());

    // Opening again starts a new message, so tag 3 is accepted although the last one ended at tag
    // 5.
    serialize.open(stream);
    serialize.write_integer(1, 3);
    // Repeating a tag is refused too: tags must strictly rise within a message.
    EXPECT_THROW(serialize.write_integer(1, 3), Sproto::SprotoException);
    // Going from tag 3 to 70000 skips 69996 tags, and the skip word for that, 139991, does not fit
    // in 16 bits.
    EXPECT_THROW(serialize.write_integer(1, 70000), Sproto::SprotoException);
}

}  // namespace
}  // namespace ET
