#pragma once
// Web-socket frames (RFC 6455, section 5) as WChannel writes and reads them, without I/O: frame
// headers are parsed from bytes that have arrived, and frames are appended to a buffer that the
// channel writes out in one piece. No extension is ever negotiated, so the reserved bits are always 0.
//
//   std::vector<uint8_t> out;
//   WsFraming::AppendFrame(out, WsFraming::Opcode::Binary, payload, &key);  // a client masks
//   WsFraming::FrameHeader header;
//   auto state = WsFraming::ParseHeader(bytes, /*fromClient*/ true, header, why);

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ET::WsFraming {

enum class Opcode : uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

using MaskKey = std::array<uint8_t, 4>;

// The longest header: two bytes, a 64-bit length and a masking key.
constexpr size_t MaxHeaderSize = 14;
// Control frames carry at most this many payload bytes and are never fragmented.
constexpr size_t MaxControlPayload = 125;

struct FrameHeader {
    bool Fin = false;
    Opcode Op = Opcode::Continuation;
    bool Masked = false;
    MaskKey Key{};
    uint64_t PayloadLength = 0;
    size_t HeaderSize = 0;

    [[nodiscard]] bool IsControl() const { return (static_cast<uint8_t>(Op) & 0x8) != 0; }
};

enum class ParseState {
    Complete,    // `header` holds the frame's header (its payload may not have arrived yet)
    Incomplete,  // more bytes are needed for the header
    Invalid,     // the peer broke the protocol; `why` says how
};

// Parses the frame header at the start of `bytes`. Frames from a client must be masked and frames
// from a server must not be; control frames must be final and short; unknown opcodes, reserved
// bits and lengths of 2^63 or more are refused.
ParseState ParseHeader(std::span<const uint8_t> bytes, bool fromClient, FrameHeader& header,
                       const char*& why);

// Appends one final frame of `op` with `payload`, masked with `key` when it is given (a client's
// frames), else unmasked (a server's).
void AppendFrame(std::vector<uint8_t>& out, Opcode op, std::span<const uint8_t> payload, const MaskKey* key);

// Copies `size` bytes from `from` to `to`, each XORed with the key byte at its position (position 0
// at `from`); masking and unmasking are the same operation.
void CopyMasked(uint8_t* to, const uint8_t* from, size_t size, const MaskKey& key);

// Whether `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF), as
// the payload of a text message must be.
bool IsValidUtf8(std::span<const uint8_t> text);

// Whether a close frame may carry `code` (the codes RFC 6455 and its registry allow on the wire).
bool IsValidCloseCode(uint16_t code);

}  // namespace ET::WsFraming
