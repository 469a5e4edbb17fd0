#pragma once
// The runtime's disposable root (entities derive from it) and the root of the game tables and their
// rows. Both are abstract roots: their hooks do nothing until a derived class gives them meaning.

#include <string>
#include <string_view>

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

    // A deep copy: the object is serialised and a new object of the same class is built from the bytes.
    [[nodiscard]] Ref<ProtoObject> Clone() const;

    // The serializer of the table layer overrides these two; the root writes and reads nothing.
    virtual void WriteTo(std::string& bytes) const { (void)bytes; }
    virtual void MergeFrom(std::string_view bytes) { (void)bytes; }

protected:
    ProtoObject() = default;
};

}  // namespace ET
