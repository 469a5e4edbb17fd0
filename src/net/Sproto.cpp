/*
 * Encodes and decodes sproto messages: a word count, that many 16-bit words, then a data part of
 * length-prefixed blobs, all little-endian. The serializer collects words and blobs apart between
 * open and close, because the count and the words precede the first blob. The deserializer copies
 * the message in init; read_tag then walks the words, and a read method decodes the field it has
 * just found. Callers repeat this until read_tag returns -1.
 */
#include "net/Sproto.h"

#include <fmt/format.h>

#include <cstring>
#include <limits>

namespace ET::Sproto {

// --- SprotoStream ---

void SprotoStream::Seek(size_t value) {
    // A forward seek grows the buffer, but a backward one never cuts it, so the buffer may reach
    // beyond the position.
    if (value > buffer.size()) buffer.resize(value);
    position = value;
}

void SprotoStream::Write(std::span<const uint8_t> bytes) {
    if (position + bytes.size() > buffer.size()) buffer.resize(position + bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.data() + position, bytes.data(), bytes.size());
    position += bytes.size();
}

void SprotoStream::WriteWord(uint16_t value) {
    uint8_t b[2] = {uint8_t(value), uint8_t(value >> 8)};
    Write(b);
}

void SprotoStream::WriteDword(uint32_t value) {
    uint8_t b[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    Write(b);
}

void SprotoStream::WriteQword(uint64_t value) {
    WriteDword(static_cast<uint32_t>(value));
    WriteDword(static_cast<uint32_t>(value >> 32));
}

// --- SprotoTypeFieldOP ---

SprotoTypeFieldOP::SprotoTypeFieldOP(int maxFieldCount) : hasBits(maxFieldCount > 0 ? maxFieldCount : 0) {}

void SprotoTypeFieldOP::CheckIndex(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= hasBits.size()) {
        throw SprotoException(
            fmt::format("sproto field index {0} out of range 0..{1}", index, hasBits.size()));
    }
}

bool SprotoTypeFieldOP::has_field(int index) const {
    CheckIndex(index);
    return hasBits[index];
}

void SprotoTypeFieldOP::set_field(int index, bool value) {
    CheckIndex(index);
    hasBits[index] = value;
}

void SprotoTypeFieldOP::clear_field() {
    hasBits.assign(hasBits.size(), false);
}

// --- SprotoTypeSerialize ---

SprotoTypeSerialize::SprotoTypeSerialize(int maxFieldCount) {
    // A field adds at most two words, one for a gap and its own, hence twice the count.
    words.reserve(maxFieldCount > 0 ? 2 * maxFieldCount : 0);
}

// Remembers where the message starts, so that close can put it behind bytes already in the stream.
// The target is held by pointer and must live until close.
void SprotoTypeSerialize::open(SprotoStream& target) {
    stream = &target;
    begin = target.Position();
    lastTag = -1;
    words.clear();
    data.clear();
}

// Appends a field's word, preceded by a skip word when tags were left out. Skip words are odd,
// field words even. From tag 1 to tag 5 the gap is 3 and the skip word 5; read_tag adds 1 and (5 -
// 1) / 2 = 2 to reach 4, and the field's own word makes it 5.
void SprotoTypeSerialize::WriteTag(int tag, uint16_t word) {
    if (!stream) throw SprotoException("sproto serializer is not open");
    if (tag <= lastTag)
        throw SprotoException(fmt::format("sproto tag {0} after tag {1}: tags must ascend", tag, lastTag));
    int64_t gap = int64_t(tag) - lastTag - 1;
    if (gap > 0) {
        if (2 * gap - 1 > 0xFFFF)
            throw SprotoException(fmt::format("sproto tag gap too large before tag {0}", tag));
        words.push_back(static_cast<uint16_t>(2 * gap - 1));
    }
    if (words.size() >= 0xFFFF) throw SprotoException("sproto message has too many fields");
    words.push_back(word);
    lastTag = tag;
}

void SprotoTypeSerialize::WriteBlob(std::span<const uint8_t> bytes) {
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) throw SprotoException("sproto field too long");
    uint32_t n = static_cast<uint32_t>(bytes.size());
    uint8_t length[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    data.insert(data.end(), length, length + 4);
    data.insert(data.end(), bytes.begin(), bytes.end());
}

// Small values go inline as (value + 1) * 2, which is even, so no skip word, and not 0, which
// announces a blob: 0 becomes 2 and 0x7FFE becomes 0xFFFE. Other values take 4 bytes if they fit
// in int32_t, otherwise 8, and read_integer tells these apart by blob length.
void SprotoTypeSerialize::write_integer(int64_t value, int tag) {
    if (value >= 0 && value <= 0x7FFE) {
        WriteTag(tag, static_cast<uint16_t>((value + 1) * 2));
        return;
    }
    WriteTag(tag, 0);
    uint64_t v = static_cast<uint64_t>(value);
    if (value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max()) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        WriteBlob(b);
    } else {
        uint8_t b[8];
        for (int i = 0; i < 8; ++i)
            b[i] = uint8_t(v >> (8 * i));
        WriteBlob(b);
    }
}

void SprotoTypeSerialize::write_boolean(bool value, int tag) {
    // These are the inline forms of the integers 1 and 0.
    WriteTag(tag, value ? 4 : 2);
}

void SprotoTypeSerialize::write_string(std::string_view value, int tag) {
    write_binary(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(value.data()), value.size()), tag);
}

void SprotoTypeSerialize::write_binary(std::span<const uint8_t> value, int tag) {
    WriteTag(tag, 0);
    WriteBlob(value);
}

// Writes count, words and data from the position noted by open and returns their size in bytes. It
// also lets go of the stream, so a further write or close throws until open is called again.
int SprotoTypeSerialize::close() {
    if (!stream) throw SprotoException("sproto serializer is not open");
    stream->Seek(begin);
    stream->WriteWord(static_cast<uint16_t>(words.size()));
    for (uint16_t w : words)
        stream->WriteWord(w);
    stream->Write(data);
    int size = static_cast<int>(stream->Position() - begin);
    stream = nullptr;
    return size;
}

// --- SprotoTypeDeserialize ---

namespace {
uint16_t Word(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Dword(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

void SprotoTypeDeserialize::init(std::span<const uint8_t> data) {
    // Nothing of an earlier message survives, also when this one is refused.
    buffer = {};
    fieldCount = fieldIndex = dataCursor = 0;
    tag = -1;
    word = 0;
    blob = {};
    if (data.size() < 2) throw SprotoException("sproto decode error: message shorter than its header");
    size_t count = Word(data.data());
    if (data.size() - 2 < 2 * count) {
        throw SprotoException(
            fmt::format("sproto decode error: {0} field words do not fit in {1} bytes", count, data.size()));
    }
    fieldCount = count;
    // The spans that read_tag hands out point into this copy, so the caller's data need not
    // outlive init.
    bytes.assign(data.begin(), data.end());
    buffer = bytes;
    dataCursor = 2 + 2 * fieldCount;
}

// Advances to the next field and returns its tag. An odd word only moves the tag on. A zero word
// fetches its blob at once and moves dataCursor past it, so a field that the caller skips still
// leaves the cursor right for the next one.
int SprotoTypeDeserialize::read_tag() {
    if (buffer.size() < 2) throw SprotoException("sproto deserializer is not initialised");
    while (fieldIndex < fieldCount) {
        uint16_t w = Word(buffer.data() + 2 + 2 * fieldIndex);
        ++fieldIndex;
        ++tag;
        if (w & 1) {
            tag += (w - 1) / 2;
            continue;
        }
        word = w;
        blob = {};
        if (w == 0) {
            size_t remaining = buffer.size() - dataCursor;
            if (remaining < 4) throw SprotoException("sproto decode error: truncated field length");
            uint32_t length = Dword(buffer.data() + dataCursor);
            // The check above keeps remaining - 4 from wrapping around.
            if (length > remaining - 4) {
                throw SprotoException(
                    fmt::format("sproto decode error: field of {0} bytes overruns the message", length));
            }
            blob = buffer.subspan(dataCursor + 4, length);
            dataCursor += 4 + size_t(length);
        }
        return tag;
    }
    return -1;
}

std::span<const uint8_t> SprotoTypeDeserialize::BlobOrThrow(const char* kind) const {
    if (word != 0)
        throw SprotoException(fmt::format("sproto decode error: {0} field {1} given inline", kind, tag));
    return blob;
}

int64_t SprotoTypeDeserialize::read_integer() {
    // Undoes the inline form: the word 12 gives 12 / 2 - 1 = 5.
    if (word != 0) return word / 2 - 1;
    // The cast carries the sign into 64 bits, so FF FF FF FF reads as -1.
    if (blob.size() == 4) return static_cast<int32_t>(Dword(blob.data()));
    if (blob.size() == 8)
        return static_cast<int64_t>(uint64_t(Dword(blob.data())) | uint64_t(Dword(blob.data() + 4)) << 32);
    throw SprotoException(
        fmt::format("sproto decode error: integer field {0} of {1} bytes", tag, blob.size()));
}

bool SprotoTypeDeserialize::read_boolean() {
    if (word == 0)
        throw SprotoException(fmt::format("sproto decode error: boolean field {0} in the data part", tag));
    return word / 2 - 1 != 0;
}

std::string SprotoTypeDeserialize::read_string() {
    auto bytes = BlobOrThrow("string");
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> SprotoTypeDeserialize::read_binary() {
    auto bytes = BlobOrThrow("binary");
    return {bytes.begin(), bytes.end()};
}

void SprotoTypeDeserialize::read_unknow_data() {
    // The field's blob, if it had one, was bounds-checked and passed over by read_tag.
}

// --- SprotoTypeBase ---

SprotoTypeBase::SprotoTypeBase(int maxFieldCount) : has_field(maxFieldCount), serialize(maxFieldCount) {}

std::vector<uint8_t> SprotoTypeBase::encode() {
    SprotoStream stream;
    int size = encode(stream);
    auto bytes = stream.Buffer();
    return {bytes.begin(), bytes.begin() + size};
}

void SprotoTypeBase::init(std::span<const uint8_t> data) {
    // Without this, fields set by an earlier message would still count as present when the new one
    // omits them.
    has_field.clear_field();
    deserialize.init(data);
}

}  // namespace ET::Sproto
