#pragma once
// The sproto message runtime under the generated message types: an output stream, the presence set
// of a message, the field serializer and the field deserializer of the published sproto wire
// format. A message is a header word with the number of field words, the field words (a small
// integer inline as (value + 1) * 2, an odd word skipping tags, 0 for a value in the data part) and
// the data part (one length-prefixed blob per 0 word, in order). Integers that fit in 32 bits go
// into 4-byte blobs, others into 8-byte blobs; strings and binaries are blobs of their bytes.
//
// Zero-packing, the package header and the remote-call layer are the base module's message layer and
// are not here. Malformed input raises `SprotoException`; the deserializer checks every length
// against its buffer (in 64 bits) and never reads outside it. Not thread-safe.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/core/Exceptions.h"

namespace ET::Sproto {

class SprotoException : public ET::Exception {
public:
    using ET::Exception::Exception;
};

// A growable byte buffer written at a position.
class SprotoStream {
public:
    SprotoStream() = default;

    [[nodiscard]] size_t Position() const { return position; }
    void Seek(size_t value);
    void Write(std::span<const uint8_t> bytes);
    void WriteWord(uint16_t value);
    void WriteDword(uint32_t value);
    void WriteQword(uint64_t value);

    // The bytes written so far (up to the furthest position reached).
    [[nodiscard]] std::span<const uint8_t> Buffer() const { return buffer; }

private:
    std::vector<uint8_t> buffer;
    size_t position = 0;
};

// One presence bit per field of a message.
class SprotoTypeFieldOP {
public:
    explicit SprotoTypeFieldOP(int maxFieldCount);

    [[nodiscard]] bool has_field(int index) const;
    void set_field(int index, bool value);
    void clear_field();

private:
    void CheckIndex(int index) const;
    std::vector<bool> hasBits;
};

// Writes the fields of one message, in strictly ascending tag order, then `close` lays out the header,
// the field words and the data part at the position where `open` was called.
class SprotoTypeSerialize {
public:
    explicit SprotoTypeSerialize(int maxFieldCount);

    void open(SprotoStream& stream);
    void write_integer(int64_t value, int tag);
    void write_boolean(bool value, int tag);
    void write_string(std::string_view value, int tag);
    void write_binary(std::span<const uint8_t> value, int tag);
    // Returns the number of bytes the message takes in the stream.
    int close();

private:
    void WriteTag(int tag, uint16_t word);
    void WriteBlob(std::span<const uint8_t> bytes);

    SprotoStream* stream = nullptr;
    size_t begin = 0;
    int lastTag = -1;
    std::vector<uint16_t> words;
    std::vector<uint8_t> data;
};

// Reads the fields of one message. `init` takes a copy of the bytes (so a later decode never reads
// bytes the caller has freed) and checks the header; `read_tag` gives each present field's tag in
// turn (-1 at the end), checking its blob's bounds at once, and one of the readers then reads its
// value (or `read_unknow_data` skips it).
class SprotoTypeDeserialize {
public:
    SprotoTypeDeserialize() = default;

    void init(std::span<const uint8_t> data);
    int read_tag();
    int64_t read_integer();
    bool read_boolean();
    std::string read_string();
    std::vector<uint8_t> read_binary();
    void read_unknow_data();
    // The bytes the message took: header, field words and every blob read so far.
    [[nodiscard]] size_t size() const { return dataCursor; }

private:
    std::span<const uint8_t> BlobOrThrow(const char* kind) const;

    std::vector<uint8_t> bytes;
    std::span<const uint8_t> buffer;
    size_t fieldCount = 0;
    size_t fieldIndex = 0;
    size_t dataCursor = 0;
    int tag = -1;
    uint16_t word = 0;
    std::span<const uint8_t> blob;
};

// Base of every generated message type: its presence set, serializer and deserializer.
class SprotoTypeBase {
public:
    explicit SprotoTypeBase(int maxFieldCount);
    virtual ~SprotoTypeBase() = default;

    // Writes the message into the stream; returns the number of bytes written.
    virtual int encode(SprotoStream& stream) = 0;
    // The message's bytes, encoded into a new stream.
    std::vector<uint8_t> encode();

    // Prepares the deserializer over `data` (checking its header), clearing every field first.
    void init(std::span<const uint8_t> data);
    // Reads the fields from the prepared deserializer.
    virtual void decode() = 0;
    // The bytes the last decode took.
    [[nodiscard]] size_t decoded_size() const { return deserialize.size(); }

protected:
    SprotoTypeFieldOP has_field;
    SprotoTypeSerialize serialize;
    SprotoTypeDeserialize deserialize;
};

}  // namespace ET::Sproto
