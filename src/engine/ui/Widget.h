#pragma once
// The headless widget tree: every widget has a name, a shown/hidden flag, a scale (what tweens
// shake) and the children it owns, in order. The concrete widgets are in Widgets.h; a view
// (TerminalView) draws a tree and turns keys into the widgets' operations.
//
// Ownership: a widget owns its children (Add). A root widget belongs to whoever made it (a
// GameObject's Ui(), or a std::unique_ptr of its own). Destroy() takes a child out of its parent;
// it is freed at once, or, while a DispatchScope is open (inside any widget handler), when the
// outermost scope closes, so a click handler may destroy its own button or any of its ancestors.
//
// Liveness: Life() is a token that expires when the widget is freed; tweens and views hold it
// instead of trusting a raw pointer.
//
// Main thread only.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/ui/UiEvent.h"

namespace Engine {

struct Vector3 {
    float x = 0;
    float y = 0;
    float z = 0;
    friend bool operator==(const Vector3&, const Vector3&) = default;
};

enum class WidgetKind { Panel, Text, ProgressBar, Button, TextInput, Dropdown };

class Widget {
public:
    Widget(WidgetKind kind, std::string name);
    virtual ~Widget();
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;

    [[nodiscard]] WidgetKind Kind() const noexcept { return kind; }
    [[nodiscard]] const std::string& Name() const noexcept { return name; }

    // Shown or hidden; a widget is visible when it and all its ancestors are shown.
    void SetActive(bool active) noexcept { shown = active; }
    [[nodiscard]] bool ActiveSelf() const noexcept { return shown; }
    [[nodiscard]] bool ActiveInHierarchy() const noexcept;

    // The scale that tweens animate; (1, 1, 1) at first.
    Vector3 localScale{1, 1, 1};

    // Makes a child of type T (a Widget) from `name` and `args`, appended after the others.
    template <class T, class... A>
    requires std::is_base_of_v<Widget, T> T& Add(std::string childName, A&&... args) {
        auto child = std::make_unique<T>(std::move(childName), std::forward<A>(args)...);
        T& added = *child;
        Adopt(std::move(child));
        return added;
    }
    [[nodiscard]] Widget* Parent() const noexcept { return parent; }
    [[nodiscard]] size_t ChildCount() const noexcept { return children.size(); }
    [[nodiscard]] Widget& Child(size_t index) const;
    // The descendant at `path` (child names joined by '/'), or null.
    [[nodiscard]] Widget* Find(std::string_view path) const;
    template <class T>
    [[nodiscard]] T* FindAs(std::string_view path) const {
        return dynamic_cast<T*>(Find(path));
    }

    // Takes this widget out of its parent and frees it (later, inside a dispatch: until then it and
    // its descendants count as hidden and their Life() has expired). Throws std::logic_error on a
    // root widget: its owner frees it.
    void Destroy();

    [[nodiscard]] std::weak_ptr<const void> Life() const noexcept { return life; }

private:
    void Adopt(std::unique_ptr<Widget> child);
    void MarkGone() noexcept;

    const WidgetKind kind;
    const std::string name;
    bool shown = true;
    Widget* parent = nullptr;
    std::vector<std::unique_ptr<Widget>> children;
    std::shared_ptr<char> life = std::make_shared<char>();
};

// A container: shows or hides its children together.
class Panel : public Widget {
public:
    explicit Panel(std::string name) : Widget(WidgetKind::Panel, std::move(name)) {}
};

}  // namespace Engine
