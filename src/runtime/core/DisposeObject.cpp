/*
 * Names objects by their class and deep-copies table objects by writing them to bytes and reading
 * those into a new instance.
 */
#include "runtime/core/DisposeObject.h"

#include "runtime/core/Exceptions.h"
#include "runtime/core/Type.h"

namespace ET {

std::string DisposeObject::ToString() const {
    return GetType().Name();
}

Ref<ProtoObject> ProtoObject::Clone() const {
    std::vector<uint8_t> bytes;
    WriteTo(bytes);
    Ref<Object> made = GetType().CreateInstance();
    auto* copy = dynamic_cast<ProtoObject*>(made.get());
    if (!copy)
        throw NotSupportedException("cannot clone " + GetType().FullName() +
                                    ": it has no parameterless constructor");
    copy->MergeFrom(bytes.data(), bytes.size());
    copy->EndInit();
    // `made` still holds its count here, so the object survives until the returned reference adds
    // its own.
    return Ref<ProtoObject>(copy);
}

}  // namespace ET
