/*
 * Turns bytes into a finished object in a fixed order: create by runtime type, merge the message,
 * then end initialisation. The vector and stream forms end in the pointer form, so that order
 * lives in one place.
 */
#include "tables/framework/ProtobufHelper.h"

#include <iterator>

namespace ET {

Ref<ProtoObject> ProtobufHelper::FromBytes(const Type& type, const std::vector<uint8_t>& bytes, size_t index,
                                           size_t count) {
    // Subtracting after the first test avoids the wrap that index + count could have. With 10
    // bytes and index 4, a count of 6 passes and 7 throws.
    if (index > bytes.size() || count > bytes.size() - index)
        throw ArgumentOutOfRangeException("the range [index, index + count) lies outside the bytes");
    return FromBytes(type, bytes.data() + index, count);
}

Ref<ProtoObject> ProtobufHelper::FromBytes(const Type& type, const uint8_t* data, size_t size) {
    Ref<Object> made = type.CreateInstance();
    Ref<ProtoObject> object(dynamic_cast<ProtoObject*>(made.get()));
    if (!object)
        throw ArgumentException(type.FullName() + " cannot be built from bytes: it is not a ProtoObject");
    static const uint8_t empty = 0;
    // An empty vector may have a null data pointer, so empty input is passed as a valid address
    // with size 0.
    object->MergeFrom(size ? data : &empty, size);
    object->EndInit();
    return object;
}

Ref<ProtoObject> ProtobufHelper::FromStream(const Type& type, std::istream& stream) {
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    return FromBytes(type, bytes.data(), bytes.size());
}

std::vector<uint8_t> ProtobufHelper::ToBytes(const ProtoObject& object) {
    std::vector<uint8_t> bytes;
    object.WriteTo(bytes);
    return bytes;
}

void ProtobufHelper::ToStream(const ProtoObject& object, std::ostream& stream) {
    const std::vector<uint8_t> bytes = ToBytes(object);
    stream.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace ET
