// Web-socket frames without sockets: headers parsed from every prefix of a frame, frames written and
// read back in both roles, refused headers, and text checks.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/WsFraming.h"

namespace ET {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace WsFraming;

// Each size is written with and without a key, parsed back and compared. The sizes sit on both
// sides of the points where the length field changes form: 125 and 126, then 65535 and 65536.
TEST(WsFraming, FramesWrittenInEitherRoleParseBackFromTheirWholeHeaderOnly) {
    const MaskKey key = {0x12, 0x34, 0x56, 0x78};
    for (size_t size : {0u, 1u, 125u, 126u, 127u, 65535u, 65536u, 70000u}) {
        for (bool masked : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (masked ? " masked" : " unmasked"));
            Bytes payload(size);
            // The pattern repeats only after 256 bytes, so a payload shifted by a few bytes cannot
            // compare equal.
            for (size_t i = 0; i < size; ++i)
                payload[i] = static_cast<uint8_t>(i * 7);
            Bytes out = {0xEE};  // frames are appended behind what the buffer holds
            AppendFrame(out, Opcode::Binary, payload, masked ? &key : nullptr);
            // Skips the 0xEE byte that was there before the frame. The span points into `out`,
            // which must not grow while `frame` is in use.
            std::span<const uint8_t> frame = std::span<const uint8_t>(out).subspan(1);
            // Two fixed bytes, then none, two or eight bytes of length, then four of key. A masked
            // payload of 126 bytes has a header of 4 + 4 = 8 bytes and a frame of 134.
            size_t headerSize = (size < 126 ? 2 : size <= 0xFFFF ? 4 : 10) + (masked ? 4 : 0);
            ASSERT_EQ(frame.size(), headerSize + size);
            FrameHeader header;
            const char* why = "";
            for (size_t cut = 0; cut < headerSize; ++cut)
                ASSERT_EQ(ParseHeader(frame.first(cut), masked, header, why), ParseState::Incomplete) << cut;
            // The parser gets no payload byte here, so Complete speaks for the header alone.
            ASSERT_EQ(ParseHeader(frame.first(headerSize), masked, header, why), ParseState::Complete);
            EXPECT_TRUE(header.Fin);
            EXPECT_EQ(header.Op, Opcode::Binary);
            EXPECT_EQ(header.Masked, masked);
            EXPECT_EQ(header.PayloadLength, size);
            EXPECT_EQ(header.HeaderSize, headerSize);
            Bytes back(size);
            if (masked) {
                EXPECT_EQ(header.Key, key);
                if (size > 0) CopyMasked(back.data(), frame.data() + headerSize, size, header.Key);
                // Without this, a writer and a CopyMasked that both left the bytes unchanged would
                // still pass the round trip.
                if (size > 3) EXPECT_NE(Bytes(frame.begin() + headerSize, frame.end()), payload);
            } else {
                back.assign(frame.begin() + headerSize, frame.end());
            }
            EXPECT_EQ(back, payload);
            // The other role refuses the frame.
            EXPECT_EQ(ParseHeader(frame, !masked, header, why), ParseState::Invalid);
        }
    }
}

// Each row is a raw header parsed in the role that expects no mask; the accepted rows show that
// the refusals are not too wide.
TEST(WsFraming, HeadersThatBreakTheProtocolAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
        ParseState state;
    };
    // In the first byte 0x80 marks the final fragment, the next three bits are reserved and the
    // low four are the opcode: 0xC2 is 0x80 + 0x40 + 2. A second byte of 126 or 127 announces two
    // or eight more length bytes.
    const Case cases[] = {
        {"binary", {0x82, 0x00}, ParseState::Complete},
        {"first fragment", {0x02, 0x00}, ParseState::Complete},
        {"ping of 125", {0x89, 125}, ParseState::Complete},
        {"close", {0x88, 0x02}, ParseState::Complete},
        {"reserved bit 1", {0xC2, 0x00}, ParseState::Invalid},
        {"reserved bit 3", {0x92, 0x00}, ParseState::Invalid},
        {"opcode 3", {0x83, 0x00}, ParseState::Invalid},
        {"opcode 11", {0x8B, 0x00}, ParseState::Invalid},
        {"fragmented close", {0x08, 0x00}, ParseState::Invalid},
        {"ping of 126", {0x89, 126, 0, 126}, ParseState::Invalid},
        {"length of 2^63", {0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 0}, ParseState::Invalid},
        {"length of 2^63 - 1",
         {0x82, 127, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         ParseState::Complete},
    };
    for (const Case& c : cases) {
        FrameHeader header;
        // Reset for each case, so a reason found below was set by this call.
        const char* why = "";
        EXPECT_EQ(ParseHeader(c.bytes, false, header, why), c.state) << c.name;
        if (c.state == ParseState::Invalid) EXPECT_STRNE(why, "") << c.name;
    }
}

TEST(WsFraming, TextMustBeWellFormedUtf8) {
    struct Case {
        Bytes text;
        bool valid;
    };
    // Several rows are neighbours across a limit: F4 8F BF BF is the last code point, and F4 90 80
    // 80 would be 0x110000, one past it.
    const Case cases[] = {
        {{}, true},
        {{'a', 'b'}, true},
        {{0xC3, 0xA9}, true},               // é
        {{0xE2, 0x82, 0xAC}, true},         // €
        {{0xF0, 0x9F, 0x98, 0x80}, true},   // U+1F600
        {{0xF4, 0x8F, 0xBF, 0xBF}, true},   // U+10FFFF
        {{0xC3}, false},                    // cut short
        {{0xE2, 0x82}, false},              // cut short
        {{0x80}, false},                    // continuation byte first
        {{0xC0, 0xAF}, false},              // overlong '/'
        {{0xE0, 0x80, 0xAF}, false},        // overlong '/'
        {{0xED, 0xA0, 0x80}, false},        // surrogate U+D800
        {{0xF4, 0x90, 0x80, 0x80}, false},  // past U+10FFFF
        {{0xF8, 0x88, 0x80, 0x80}, false},  // five-byte form
        {{'a', 0xC3, 'b'}, false},          // continuation byte missing
    };
    for (const Case& c : cases) {
        // The bytes are shown as decimal numbers because a malformed string may not print
        // readably.
        std::string shown;
        for (uint8_t b : c.text)
            shown += std::to_string(b) + " ";
        EXPECT_EQ(IsValidUtf8(c.text), c.valid) << shown;
    }
}

TEST(WsFraming, CloseCodesOnTheWire) {
    for (uint16_t code : {1000, 1001, 1002, 1003, 1007, 1009, 1011, 3000, 4000, 4999})
        EXPECT_TRUE(IsValidCloseCode(code)) << code;
    // 2999 and 5000 lie just outside the range whose ends, 3000 and 4999, are accepted above.
    for (uint16_t code : {0, 999, 1004, 1005, 1006, 1015, 2999, 5000})
        EXPECT_FALSE(IsValidCloseCode(code)) << code;
}

}  // namespace
}  // namespace ET
