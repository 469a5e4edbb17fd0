#pragma once
// The serializer facade of the tables: builds a table (or a row) of a given class from its Protocol
// Buffers bytes and writes one back. Building constructs the object with its parameterless
// constructor (a table registers itself as its class's Instance right then), reads the message and
// calls EndInit, which keys the rows and runs the table's build hook. Failures propagate as they
// are: TableFormatException for malformed bytes (table class and byte offset named),
// DuplicateKeyException for a repeated Id, TableTextException from a hook. Main thread only.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <vector>

#include "runtime/core/DisposeObject.h"
#include "runtime/core/Exceptions.h"
#include "runtime/core/Type.h"

namespace ET {

class ProtobufHelper {
public:
    // Nothing to set up: the codec is derived from the column tables.
    static void Init() {}

    // Builds an object of `type` from bytes[index, index + count). ArgumentOutOfRangeException when
    // the range leaves the bytes, ArgumentException when the class is not a ProtoObject.
    static Ref<ProtoObject> FromBytes(const Type& type, const std::vector<uint8_t>& bytes, size_t index,
                                      size_t count);
    static Ref<ProtoObject> FromBytes(const Type& type, const uint8_t* data, size_t size);
    // Builds from the stream's current position to its end; the stream stays open.
    static Ref<ProtoObject> FromStream(const Type& type, std::istream& stream);

    // The object's bytes, written by its own class.
    static std::vector<uint8_t> ToBytes(const ProtoObject& object);
    // Writes the object's bytes at the stream's current position.
    static void ToStream(const ProtoObject& object, std::ostream& stream);

    template <class T>
    static Ref<T> FromBytes(const std::vector<uint8_t>& bytes) {
        return Typed<T>(FromBytes(TypeOf<T>(), bytes.data(), bytes.size()));
    }
    template <class T>
    static Ref<T> FromBytes(const uint8_t* data, size_t size) {
        return Typed<T>(FromBytes(TypeOf<T>(), data, size));
    }

private:
    template <class T>
    static Ref<T> Typed(Ref<ProtoObject> object) {
        auto* typed = dynamic_cast<T*>(object.get());
        if (!typed) throw InvalidCastException::Between(object->GetType().FullName(), TypeOf<T>().FullName());
        return Ref<T>(typed);
    }
};

}  // namespace ET
