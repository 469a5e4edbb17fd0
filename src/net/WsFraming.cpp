/*
 * Translates between web-socket frames and raw bytes, and holds the checks on text and close
 * codes. `ParseHeader` reads only a header and leaves the payload to its caller, who can unmask it
 * with `CopyMasked` and the key found there. `AppendFrame` builds the whole frame, masking through
 * the same `CopyMasked`. Nothing is kept between calls, so an incomplete header is parsed again
 * from its first byte.
 */
#include "net/WsFraming.h"

#include <cstring>

namespace ET::WsFraming {

// Rules that need only the first two bytes are checked first, so a bad frame is refused without
// waiting for the rest. `PayloadLength` and `HeaderSize` are written only on `Complete`; on other
// results the caller must not use them.
ParseState ParseHeader(std::span<const uint8_t> bytes, bool fromClient, FrameHeader& header,
                       const char*& why) {
    if (bytes.size() < 2) return ParseState::Incomplete;
    uint8_t first = bytes[0];
    uint8_t second = bytes[1];
    if ((first & 0x70) != 0) {
        why = "reserved bits set in a frame";
        return ParseState::Invalid;
    }
    uint8_t op = first & 0x0F;
    bool known = op <= 0x2 || (op >= 0x8 && op <= 0xA);
    if (!known) {
        why = "unknown frame opcode";
        return ParseState::Invalid;
    }
    header.Fin = (first & 0x80) != 0;
    header.Op = static_cast<Opcode>(op);
    header.Masked = (second & 0x80) != 0;
    if (header.Masked != fromClient) {
        why = fromClient ? "unmasked frame from a client" : "masked frame from a server";
        return ParseState::Invalid;
    }
    size_t size = 2;
    uint64_t length = second & 0x7F;
    // 126 and 127 are markers for a 16-bit or 64-bit big-endian length that follows. For example,
    // a second byte of 0xFE means masked with marker 126; the bytes 01 00 then give 256, and with
    // the key the header is 8 bytes.
    if (length == 126) {
        size = 4;
        if (bytes.size() < size) return ParseState::Incomplete;
        length = uint64_t(bytes[2]) << 8 | bytes[3];
    } else if (length == 127) {
        size = 10;
        if (bytes.size() < size) return ParseState::Incomplete;
        length = 0;
        for (size_t i = 2; i < 10; ++i)
            length = length << 8 | bytes[i];
        if (length >> 63) {
            why = "frame length out of range";
            return ParseState::Invalid;
        }
    }
    if (header.IsControl() && (!header.Fin || length > MaxControlPayload)) {
        why = "fragmented or long control frame";
        return ParseState::Invalid;
    }
    if (header.Masked) {
        if (bytes.size() < size + 4) return ParseState::Incomplete;
        std::memcpy(header.Key.data(), bytes.data() + size, 4);
        size += 4;
    }
    header.PayloadLength = length;
    header.HeaderSize = size;
    return ParseState::Complete;
}

// `payload` must not point into `out`, because the resize may move the buffer. The shortest length
// form is chosen: 125 fits the second byte, 126 becomes 7E 00 7E when unmasked, and 65536 takes
// the 64-bit form.
void AppendFrame(std::vector<uint8_t>& out, Opcode op, std::span<const uint8_t> payload, const MaskKey* key) {
    uint8_t header[MaxHeaderSize];
    size_t size = 0;
    header[size++] = uint8_t(0x80 | static_cast<uint8_t>(op));
    uint8_t maskBit = key ? 0x80 : 0;
    uint64_t length = payload.size();
    if (length < 126) {
        header[size++] = uint8_t(maskBit | length);
    } else if (length <= 0xFFFF) {
        header[size++] = uint8_t(maskBit | 126);
        header[size++] = uint8_t(length >> 8);
        header[size++] = uint8_t(length);
    } else {
        header[size++] = uint8_t(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            header[size++] = uint8_t(length >> shift);
    }
    if (key) {
        std::memcpy(header + size, key->data(), 4);
        size += 4;
    }
    size_t at = out.size();
    out.resize(at + size + payload.size());
    std::memcpy(out.data() + at, header, size);
    // An empty span may have a null pointer, which `memcpy` must not be given.
    if (payload.empty()) return;
    if (key) {
        CopyMasked(out.data() + at + size, payload.data(), payload.size(), *key);
    } else {
        std::memcpy(out.data() + at + size, payload.data(), payload.size());
    }
}

void CopyMasked(uint8_t* to, const uint8_t* from, size_t size, const MaskKey& key) {
    // Eight bytes at a time: the key repeats every four bytes, so a word holds it twice.
    uint64_t word = 0;
    // Filling the word byte by byte in memory order makes the XOR independent of the machine's
    // endianness.
    for (size_t i = 0; i < 8; ++i)
        reinterpret_cast<uint8_t*>(&word)[i] = key[i & 3];
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, from + i, 8);
        chunk ^= word;
        std::memcpy(to + i, &chunk, 8);
    }
    // `i` is a multiple of 8 here, so the key continues in phase: with 11 bytes, positions 8 to 10
    // use key bytes 0 to 2.
    for (; i < size; ++i)
        to[i] = from[i] ^ key[i & 3];
}

// A sequence cut off at the end is invalid, so a fragmented message has to be checked whole. Empty
// text is valid.
bool IsValidUtf8(std::span<const uint8_t> text) {
    size_t i = 0;
    size_t size = text.size();
    while (i < size) {
        uint8_t lead = text[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t extra;
        uint32_t point;
        // The smallest code point that needs this many bytes; anything below it is an overlong
        // form. C0 AF decodes to 0x2F, under 0x80, and is refused, while E2 82 AC gives 0x20AC and
        // passes.
        uint32_t least;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, point = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, point = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, point = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (size - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            uint8_t next = text[i + k];
            if ((next & 0xC0) != 0x80) return false;
            point = point << 6 | (next & 0x3F);
        }
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// The gaps matter: 1005, 1006 and 1015 are reserved for local reporting and must not appear in a
// frame.
bool IsValidCloseCode(uint16_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace ET::WsFraming
