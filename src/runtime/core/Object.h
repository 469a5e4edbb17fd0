#pragma once
// The runtime's root class and its intrusive reference. Every runtime object (entities, systems,
// handlers, task cores, tables) derives from Object and is owned through Ref<T>: a non-atomic count
// in the object, so holding and passing references costs an increment. Main thread only.

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

namespace ET {

class Type;
namespace detail {
struct TypeAccess;
}

class Object {
public:
    Object() = default;
    Object(const Object&) noexcept {}
    Object& operator=(const Object&) noexcept { return *this; }
    virtual ~Object() = default;

    // The object's text. The root form renders the object as JSON; classes with public state
    // override it to list their members.
    [[nodiscard]] virtual std::string ToString() const;

    // The descriptor of the object's concrete class.
    [[nodiscard]] const Type& GetType() const { return type ? *type : LookUpType(); }

    void AddRef() const noexcept { ++refCount; }
    void Release() const noexcept {
        if (--refCount == 0) OnLastRelease();
    }
    [[nodiscard]] int32_t RefCount() const noexcept { return refCount; }

protected:
    // Runs when the last reference goes, and frees the object. A class that must tidy up while it is
    // still whole (an entity that was never disposed) overrides it and frees the object itself.
    virtual void OnLastRelease() const noexcept { delete this; }

private:
    friend struct detail::TypeAccess;
    // Finds (and caches) the descriptor the first time it is asked for.
    const Type& LookUpType() const;

    mutable int32_t refCount = 0;
    mutable const Type* type = nullptr;
};

// A strong reference to an Object (or a class derived from it). Converts implicitly to the raw
// pointer, which never owns.
template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(std::nullptr_t) noexcept {}
    Ref(T* p) noexcept : ptr(p) {
        if (ptr) ptr->AddRef();
    }
    Ref(const Ref& other) noexcept : Ref(other.ptr) {}
    Ref(Ref&& other) noexcept : ptr(std::exchange(other.ptr, nullptr)) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> Ref(const Ref<U>& other)
    noexcept : Ref(other.get()) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> Ref(Ref<U>&& other)
    noexcept : ptr(other.Detach()) {}
    ~Ref() {
        if (ptr) ptr->Release();
    }

    Ref& operator=(Ref other) noexcept {
        std::swap(ptr, other.ptr);
        return *this;
    }

    [[nodiscard]] T* get() const noexcept { return ptr; }
    operator T*() const noexcept { return ptr; }
    T* operator->() const noexcept { return ptr; }
    T& operator*() const noexcept { return *ptr; }

    // Gives up ownership without releasing; the caller takes over the count.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(ptr, nullptr); }
    // Takes over a count that Detach gave up, without adding one.
    [[nodiscard]] static Ref Adopt(T* p) noexcept {
        Ref ref;
        ref.ptr = p;
        return ref;
    }
    void Reset() noexcept { Ref().swap(*this); }
    void swap(Ref& other) noexcept { std::swap(ptr, other.ptr); }

private:
    T* ptr = nullptr;
};

template <class T, class... A>
[[nodiscard]] Ref<T> MakeRef(A&&... args) {
    return Ref<T>(new T(std::forward<A>(args)...));
}

// The handler argument and the general "object" slot of the runtime.
using ObjectRef = Ref<Object>;

}  // namespace ET
