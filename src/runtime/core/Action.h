#pragma once
// Callbacks of the runtime.
//
// `Action` is a parameterless callback that can be compared: two actions are the same when they call
// the same operation on the same captured state, like a delegate built anew from the same closure.
// Its state is held inline (a function and up to three words), so making one never allocates; a
// general lambda can be wrapped too, and then its identity is that of the wrapped object (copies
// compare equal). `Multicast<Args...>` is an ordered list of callbacks with add and remove.
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace ET {

class Action {
public:
    using Function = void (*)(const Action&);

    Action() = default;

    // An action calling `F(target, a, b)` where F is a plain function of the caller's choice.
    template <auto F, class Target>
    static Action Bind(Target* target, intptr_t a = 0, intptr_t b = 0) {
        Action action;
        action.function = [](const Action& self) { F(static_cast<Target*>(self.target), self.a, self.b); };
        action.target = const_cast<void*>(static_cast<const void*>(target));
        action.a = a;
        action.b = b;
        return action;
    }

    // Any callable; its identity is the wrapper made here, shared by all copies of the action.
    template <class F>
    requires std::is_invocable_v<F&>
    static Action From(F&& f) {
        Action action;
        action.holder = std::make_shared<std::function<void()>>(std::forward<F>(f));
        action.target = action.holder.get();
        action.function = [](const Action& self) { (*static_cast<std::function<void()>*>(self.target))(); };
        return action;
    }

    void operator()() const {
        if (function) function(*this);
    }
    explicit operator bool() const { return function != nullptr; }

    friend bool operator==(const Action& x, const Action& y) {
        return x.function == y.function && x.target == y.target && x.a == y.a && x.b == y.b;
    }

    [[nodiscard]] size_t Hash() const {
        size_t h = std::hash<const void*>()(reinterpret_cast<const void*>(function));
        auto mix = [&h](size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
        mix(std::hash<const void*>()(target));
        mix(std::hash<intptr_t>()(a));
        mix(std::hash<intptr_t>()(b));
        return h;
    }

    [[nodiscard]] void* Target() const { return target; }
    [[nodiscard]] intptr_t A() const { return a; }
    [[nodiscard]] intptr_t B() const { return b; }

private:
    Function function = nullptr;
    void* target = nullptr;
    intptr_t a = 0;
    intptr_t b = 0;
    std::shared_ptr<std::function<void()>> holder;
};

struct ActionHash {
    size_t operator()(const Action& action) const { return action.Hash(); }
};

// An ordered list of callbacks; invoking runs every callback in the order added. Removing takes out
// the last occurrence, as a multicast delegate does. The list is copied before it is invoked, so a
// callback may add or remove callbacks safely.
template <class... Args>
class Multicast {
public:
    using Callback = std::function<void(Args...)>;
    using Handle = uint64_t;

    // Returns a handle that `Remove` takes back.
    Handle Add(Callback callback) {
        callbacks.push_back({++lastHandle, std::move(callback)});
        return lastHandle;
    }
    bool Remove(Handle handle) {
        for (auto it = callbacks.rbegin(); it != callbacks.rend(); ++it) {
            if (it->handle == handle) {
                callbacks.erase(std::next(it).base());
                return true;
            }
        }
        return false;
    }
    void Clear() { callbacks.clear(); }
    [[nodiscard]] bool Empty() const { return callbacks.empty(); }
    [[nodiscard]] size_t Count() const { return callbacks.size(); }

    void Invoke(Args... args) const {
        auto snapshot = callbacks;
        for (auto& entry : snapshot)
            entry.callback(args...);
    }
    void operator()(Args... args) const { Invoke(args...); }

private:
    struct Entry {
        Handle handle;
        Callback callback;
    };
    std::vector<Entry> callbacks;
    Handle lastHandle = 0;
};

}  // namespace ET
