#pragma once
// The small interfaces of the runtime and the marker interfaces that entity classes implement to
// opt into lifecycle systems. Markers carry no members: the type registry reads them once per class
// (as flags in the class descriptor), so no dispatch ever casts to them.

namespace ET {

class IDisposable {
public:
    virtual ~IDisposable() = default;
    virtual void Dispose() = 0;
};

class ISupportInitialize {
public:
    virtual ~ISupportInitialize() = default;
    virtual void BeginInit() = 0;
    virtual void EndInit() = 0;
};

// Awake with zero to four arguments: `IAwake<>`, `IAwake<A>`, ..., `IAwake<A, B, C, D>`.
template <class... A>
struct IAwake {};
struct IUpdate {};
struct ILateUpdate {};
struct IFixUpdate {};
struct ILoad {};
struct IDestroy {};
struct IDeserialize {};
struct IAddComponent {};
struct IGetComponent {};
// The entity belongs in its holder's serialisable children or components.
struct ISerializeToEntity {};
struct ITransfer {};

}  // namespace ET
