#include "engine/ui/Widget.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

namespace Engine {

namespace {

int dispatchDepth = 0;

// Widgets destroyed while a dispatch runs, freed when the outermost one ends.
std::vector<std::unique_ptr<Widget>>& Graveyard() {
    static std::vector<std::unique_ptr<Widget>> graveyard;
    return graveyard;
}

}  // namespace

DispatchScope::DispatchScope() noexcept {
    ++dispatchDepth;
}

DispatchScope::~DispatchScope() {
    if (--dispatchDepth > 0) return;
    // Freeing runs destructors, which open no scopes; take the list first all the same, so that
    // nothing walks it while it is cleared.
    auto freed = std::move(Graveyard());
    Graveyard().clear();
    freed.clear();
}

bool DispatchScope::Active() noexcept {
    return dispatchDepth > 0;
}

Widget::Widget(WidgetKind kind, std::string name) : kind(kind), name(std::move(name)) {}

Widget::~Widget() = default;

bool Widget::ActiveInHierarchy() const noexcept {
    for (const Widget* w = this; w; w = w->parent) {
        if (!w->shown || !w->life) return false;
    }
    return true;
}

Widget& Widget::Child(size_t index) const {
    if (index >= children.size()) {
        throw std::out_of_range(fmt::format("Widget::Child: index {} out of range ({} children of \"{}\")",
                                            index, children.size(), name));
    }
    return *children[index];
}

Widget* Widget::Find(std::string_view path) const {
    const Widget* at = this;
    while (!path.empty()) {
        const size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        auto it = std::find_if(at->children.begin(), at->children.end(),
                               [part](const auto& c) { return c->name == part; });
        if (it == at->children.end()) return nullptr;
        at = it->get();
    }
    return const_cast<Widget*>(at);
}

void Widget::Destroy() {
    if (!life) return;  // destroyed already, waiting to be freed
    if (!parent)
        throw std::logic_error(
            fmt::format("Widget::Destroy: \"{}\" is a root widget; its owner frees it", name));
    auto& siblings = parent->children;
    auto it =
        std::find_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; });
    std::unique_ptr<Widget> self = std::move(*it);
    siblings.erase(it);
    parent = nullptr;
    MarkGone();
    if (DispatchScope::Active()) Graveyard().push_back(std::move(self));
}

// Gone from now on, with every descendant, for tweens, views and clicks, even while it waits to be freed.
void Widget::MarkGone() noexcept {
    life.reset();
    for (auto& child : children)
        child->MarkGone();
}

void Widget::Adopt(std::unique_ptr<Widget> child) {
    child->parent = this;
    children.push_back(std::move(child));
}

}  // namespace Engine
