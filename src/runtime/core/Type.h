#pragma once
// The type registry's class descriptor. C++ has no run-time reflection, so every class the runtime
// dispatches on has one `ET::Type`: full and short name, abstractness, a factory for the parameterless
// constructor, the marker interfaces it implements (computed at compile time, kept as flags), the
// module that registered it and its attributes, inherited ones included.
//
// `TypeOf<T>()` returns the one descriptor of T; descriptors are interned by `typeid` inside libtessel,
// so every module of the process sees the same address for the same class. Identity is that address
// within a process and the full name across processes. Main thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "runtime/core/Interfaces.h"
#include "runtime/core/Object.h"

namespace ET {

class Entity;
class ISystemType;
class IEvent;
class ITimer;
class Attribute;
class BaseAttribute;
class Module;
class Type;

template <class T>
const Type& TypeOf();

// Marker interfaces and roots a class can implement, as bits of its descriptor.
enum class TypeFlag : uint32_t {
    None = 0,
    Object = 1u << 0,
    Entity = 1u << 1,
    IAwake = 1u << 2,
    IUpdate = 1u << 3,
    ILateUpdate = 1u << 4,
    IFixUpdate = 1u << 5,
    ILoad = 1u << 6,
    IDestroy = 1u << 7,
    IDeserialize = 1u << 8,
    IAddComponent = 1u << 9,
    IGetComponent = 1u << 10,
    ISerializeToEntity = 1u << 11,
    ITransfer = 1u << 12,
    ISystemType = 1u << 13,
    IEvent = 1u << 14,
    ITimer = 1u << 15,
    IDisposable = 1u << 16,
    ISupportInitialize = 1u << 17,
};

constexpr uint32_t operator|(TypeFlag a, TypeFlag b) {
    return uint32_t(a) | uint32_t(b);
}

// One attribute placed on a class: which attribute class, which class declared it, and the value.
struct AttributeEntry {
    const Type* attributeType = nullptr;
    const Type* declaringType = nullptr;
    std::shared_ptr<const Attribute> attribute;
};

// The attributes a class carries. A class declares its own with
//     static ET::AttributeList Attributes() { return ET::DeclareAttributes<Self>(TimerAttribute(1)); }
// and inherits its base class's list through ordinary name lookup when it declares none; a class that
// adds to an inherited list writes `return Base::Attributes() + ET::DeclareAttributes<Self>(...)`.
class AttributeList {
public:
    AttributeList() = default;
    explicit AttributeList(std::vector<AttributeEntry> entries) : entries(std::move(entries)) {}

    [[nodiscard]] const std::vector<AttributeEntry>& Entries() const { return entries; }
    friend AttributeList operator+(AttributeList a, const AttributeList& b) {
        a.entries.insert(a.entries.end(), b.entries.begin(), b.entries.end());
        return a;
    }

private:
    std::vector<AttributeEntry> entries;
};

template <class Self, class... A>
AttributeList DeclareAttributes(A&&... attributes);

class Type {
public:
    Type(const Type&) = delete;
    Type& operator=(const Type&) = delete;

    // "ET.TimerComponent": the C++ name with "::" written as ".".
    [[nodiscard]] const std::string& FullName() const { return fullName; }
    // "TimerComponent": the last segment of the full name.
    [[nodiscard]] const std::string& Name() const { return name; }
    [[nodiscard]] bool IsAbstract() const { return isAbstract; }
    [[nodiscard]] bool Is(TypeFlag flag) const { return (flags & uint32_t(flag)) != 0; }
    [[nodiscard]] uint32_t Flags() const { return flags; }
    [[nodiscard]] std::type_index Index() const { return index; }
    // A dense number from 0, in the order the classes were first described: tables kept per class
    // on hot paths index arrays with it instead of hashing the descriptor.
    [[nodiscard]] uint32_t Serial() const { return serial; }

    // A new instance made with the parameterless constructor; null for abstract classes, classes
    // without a public parameterless constructor and classes that are not Objects.
    [[nodiscard]] Ref<Object> CreateInstance() const;
    [[nodiscard]] bool CanCreateInstance() const { return create != nullptr; }

    // Plain (non-Object) default-constructible classes, such as pooled containers.
    [[nodiscard]] void* NewPlain() const { return newPlain ? newPlain() : nullptr; }
    void DeletePlain(void* p) const {
        if (deletePlain) deletePlain(p);
    }

    // Every attribute the class carries, inherited ones included, in declaration order.
    [[nodiscard]] const std::vector<AttributeEntry>& Attributes() const;
    // The attributes of class A (or derived from it); with `inherit` false, only those the class
    // declares itself.
    template <class A>
    [[nodiscard]] std::vector<const A*> GetCustomAttributes(bool inherit = true) const;
    [[nodiscard]] bool IsDefined(const Type& attributeType, bool inherit = true) const;

    // The module that registered the class first; null while no module lists it.
    [[nodiscard]] const Module* DefiningModule() const { return module; }

    [[nodiscard]] std::string ToString() const { return fullName; }

    // Everything the registry needs to know about one class, gathered at compile time.
    struct Seed {
        const std::type_info* info = nullptr;
        bool isAbstract = false;
        uint32_t flags = 0;
        Ref<Object> (*create)() = nullptr;
        void* (*newPlain)() = nullptr;
        void (*deletePlain)(void*) = nullptr;
        AttributeList (*attributes)() = nullptr;
    };

private:
    friend struct detail::TypeAccess;
    explicit Type(const Seed& seed);
    void Complete(const Seed& seed);

    std::type_index index;
    std::string fullName;
    std::string name;
    bool isAbstract;
    uint32_t flags;
    Ref<Object> (*create)();
    void* (*newPlain)();
    void (*deletePlain)(void*);
    AttributeList (*attributesFn)();
    mutable const Module* module = nullptr;
    // Made from an instance (the class had not been reached through TypeOf yet): the compile-time
    // facts are filled in by the first TypeOf, so the descriptor is the same however it was reached.
    bool fromInstance = false;
    uint32_t serial = 0;
    mutable bool attributesReady = false;
    mutable std::vector<AttributeEntry> attributes;
};

namespace detail {

struct TypeAccess {
    // The one descriptor of the class; a seed made from an instance (`fromInstance`) never replaces
    // what a full seed has filled in.
    static const Type& Intern(const Type::Seed& seed, bool fromInstance = false);
    static void SetObjectType(const Object& o, const Type& t) { o.type = &t; }
    static const Type* CachedType(const Object& o) { return o.type; }
    static void SetModule(const Type& t, const Module* m) {
        if (!t.module) t.module = m;
    }
};

template <class T>
concept HasAttributes = requires {
    { T::Attributes() } -> std::same_as<AttributeList>;
};

template <class T, class M>
constexpr uint32_t FlagIf(TypeFlag flag) {
    if constexpr (std::is_class_v<M> && std::is_base_of_v<M, T>) {
        return uint32_t(flag);
    } else {
        return 0;
    }
}

template <class T>
constexpr uint32_t FlagsOf() {
    if constexpr (!std::is_class_v<T>) {
        return 0;
    } else {
        return FlagIf<T, Object>(TypeFlag::Object) | FlagIf<T, Entity>(TypeFlag::Entity) |
               FlagIf<T, IAwake<>>(TypeFlag::IAwake) | FlagIf<T, IUpdate>(TypeFlag::IUpdate) |
               FlagIf<T, ILateUpdate>(TypeFlag::ILateUpdate) | FlagIf<T, IFixUpdate>(TypeFlag::IFixUpdate) |
               FlagIf<T, ILoad>(TypeFlag::ILoad) | FlagIf<T, IDestroy>(TypeFlag::IDestroy) |
               FlagIf<T, IDeserialize>(TypeFlag::IDeserialize) |
               FlagIf<T, IAddComponent>(TypeFlag::IAddComponent) |
               FlagIf<T, IGetComponent>(TypeFlag::IGetComponent) |
               FlagIf<T, ISerializeToEntity>(TypeFlag::ISerializeToEntity) |
               FlagIf<T, ITransfer>(TypeFlag::ITransfer) | FlagIf<T, ISystemType>(TypeFlag::ISystemType) |
               FlagIf<T, IEvent>(TypeFlag::IEvent) | FlagIf<T, ITimer>(TypeFlag::ITimer) |
               FlagIf<T, IDisposable>(TypeFlag::IDisposable) |
               FlagIf<T, ISupportInitialize>(TypeFlag::ISupportInitialize);
    }
}

template <class T>
Type::Seed SeedOf() {
    Type::Seed seed;
    seed.info = &typeid(T);
    seed.isAbstract = std::is_abstract_v<T>;
    seed.flags = FlagsOf<T>();
    if constexpr (std::is_base_of_v<Object, T>) {
        if constexpr (!std::is_abstract_v<T> && std::is_default_constructible_v<T>) {
            seed.create = []() -> Ref<Object> {
                T* p = new T();
                TypeAccess::SetObjectType(*p, TypeOf<T>());
                return Ref<Object>(p);
            };
        }
    } else if constexpr (std::is_class_v<T> && !std::is_abstract_v<T> && std::is_default_constructible_v<T> &&
                         std::is_destructible_v<T>) {
        seed.newPlain = []() -> void* { return new T(); };
        seed.deletePlain = [](void* p) { delete static_cast<T*>(p); };
    }
    if constexpr (HasAttributes<T>) {
        seed.attributes = []() { return T::Attributes(); };
    }
    return seed;
}

}  // namespace detail

template <class T>
const Type& TypeOf() {
    using U = std::remove_cv_t<T>;
    static const Type& type = detail::TypeAccess::Intern(detail::SeedOf<U>());
    return type;
}

template <class Self, class... A>
AttributeList DeclareAttributes(A&&... attributes) {
    std::vector<AttributeEntry> entries;
    entries.reserve(sizeof...(A));
    (entries.push_back(AttributeEntry{&TypeOf<std::decay_t<A>>(), &TypeOf<Self>(),
                                      std::make_shared<const std::decay_t<A>>(std::forward<A>(attributes))}),
     ...);
    return AttributeList(std::move(entries));
}

template <class A>
std::vector<const A*> Type::GetCustomAttributes(bool inherit) const {
    std::vector<const A*> result;
    for (const auto& entry : Attributes()) {
        if (!inherit && entry.declaringType != this) continue;
        if (auto* attribute = dynamic_cast<const A*>(entry.attribute.get())) result.push_back(attribute);
    }
    return result;
}

}  // namespace ET
