#pragma once
// The runtime's disposable root (entities derive from it) and the root of the game tables and their
// rows. Both are abstract roots: their hooks do nothing until a derived class gives them meaning.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/core/Interfaces.h"
#include "runtime/core/Object.h"

namespace ET {

class DisposeObject : public Object, public IDisposable, public ISupportInitialize {
public:
    // The short name of the object's class.
    [[nodiscard]] std::string ToString() const override;
    void Dispose() override {}
    void BeginInit() override {}
    void EndInit() override {}

protected:
    DisposeObject() = default;
};

class ProtoObject : public Object, public ISupportInitialize {
public:
    void BeginInit() override {}
    void EndInit() override {}
    virtual void AfterEndInit() {}

    // A deep copy: the object is serialised and a new object of the same class is built from the
    // bytes and given its EndInit, as a table is built from its file (a table's EndInit runs its
    // AfterEndInit, so derived members are rebuilt rather than copied).
    [[nodiscard]] Ref<ProtoObject> Clone() const;

    // The wire form of the object. The table layer overrides both with its Protocol Buffers codec;
    // the root writes and reads nothing. WriteTo appends to `bytes`; MergeFrom reads one whole
    // message and raises an exception when it is malformed.
    virtual void WriteTo(std::vector<uint8_t>& bytes) const { (void)bytes; }
    virtual void MergeFrom(const uint8_t* data, size_t size) {
        (void)data;
        (void)size;
    }

protected:
    ProtoObject() = default;
};

}  // namespace ET
