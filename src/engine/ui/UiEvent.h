#pragma once
// A multicast list of listeners, what widgets raise (a button's click, an input's edits, a
// drop-down's choice) and what the debug overlay calls its drawers through.
//
// Invoke calls the listeners registered when it begins, in the order they were added. A listener
// may add or remove listeners (itself included) while it runs: one removed before its turn is not
// called, one added is called from the next Invoke on. An exception from a listener is written to the
// engine log and the others still run. Invoke holds a DispatchScope, so a widget destroyed by a
// listener is freed only when the outermost dispatch has ended (see Widget::Destroy); and should the
// event itself go while a listener runs, Invoke stops at once without touching it again.
//
// Not copyable. Main thread only.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/log/Debug.h"

namespace Engine {

// While any scope is open, widgets that are destroyed are kept until the outermost scope closes, so
// that code still running inside a handler (and the dispatch that called it) never touches freed
// memory. Widget handlers and views that walk a widget tree open one.
class DispatchScope {
public:
    DispatchScope() noexcept;
    ~DispatchScope();
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;

    // Whether a scope is open.
    [[nodiscard]] static bool Active() noexcept;
};

template <class... Args>
class UiEvent {
public:
    using Listener = std::function<void(Args...)>;

    UiEvent() = default;
    UiEvent(const UiEvent&) = delete;
    UiEvent& operator=(const UiEvent&) = delete;

    // Adds `listener` and returns its id (never 0), for RemoveListener. Throws std::invalid_argument
    // when `listener` is empty.
    int AddListener(Listener listener) {
        if (!listener) throw std::invalid_argument("UiEvent::AddListener: empty listener");
        entries.push_back({nextId, std::make_shared<Listener>(std::move(listener))});
        return nextId++;
    }
    // Removes the listener with this id; false when there is none.
    bool RemoveListener(int id) {
        auto it = std::find_if(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
        if (it == entries.end()) return false;
        entries.erase(it);
        return true;
    }
    void RemoveAllListeners() { entries.clear(); }
    [[nodiscard]] size_t ListenerCount() const noexcept { return entries.size(); }

    void Invoke(Args... args) {
        DispatchScope scope;
        const std::weak_ptr<char> alive = life;
        // The copies keep each listener's function alive while it runs, even if it removes itself.
        const std::vector<Entry> snapshot = entries;
        for (const Entry& entry : snapshot) {
            if (!Registered(entry.id)) continue;
            try {
                (*entry.listener)(args...);
            } catch (...) {
                Debug::LogCurrentException("A widget event listener");
            }
            if (alive.expired()) return;
        }
    }

private:
    struct Entry {
        int id;
        std::shared_ptr<Listener> listener;
    };
    [[nodiscard]] bool Registered(int id) const {
        return std::any_of(entries.begin(), entries.end(), [id](const Entry& e) { return e.id == id; });
    }

    std::vector<Entry> entries;
    int nextId = 1;
    // Expires with the event: how Invoke notices that a listener destroyed it.
    std::shared_ptr<char> life = std::make_shared<char>();
};

}  // namespace Engine
