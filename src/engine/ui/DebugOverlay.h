#pragma once
// The debug overlay: an immediate-mode layer drawn after every frame's late update. Drawers added
// with AddDrawer run at each draw and call Button() for the buttons they want this time; Button
// answers true on the draw that takes a click inside its rectangle. A view lists the buttons of the
// last draw (DrawnButtons) and delivers a person's click with ClickAt, taken by the next draw.
//
// Coordinates are overlay units with the origin at the top left. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/loop/Behaviour.h"
#include "engine/ui/UiEvent.h"

namespace Engine {

struct OverlayRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    [[nodiscard]] bool Contains(int px, int py) const noexcept {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
};

struct OverlayButtonStyle {
    int fontSize = 14;
    // A colour name ("red") or "#rrggbb"; empty: the overlay's default.
    std::string textColor;
};

struct OverlayButton {
    OverlayRect rect;
    std::string caption;
    OverlayButtonStyle style;
};

class DebugOverlay : public Behaviour {
public:
    // Adds a drawer; returns its id for RemoveDrawer. Throws std::invalid_argument when empty.
    int AddDrawer(std::function<void(DebugOverlay&)> drawer) {
        return drawers.AddListener(std::move(drawer));
    }
    bool RemoveDrawer(int id) { return drawers.RemoveListener(id); }

    // Called by drawers during a draw: puts a button on the overlay; true when this draw takes a
    // click inside `rect` (one button takes each click: the first drawn that contains it).
    bool Button(const OverlayRect& rect, const std::string& caption, const OverlayButtonStyle& style = {});

    // Runs every drawer; a click not taken by this draw is dropped. A draw called from a drawer is
    // ignored.
    void Draw();
    // A click at (x, y), taken by the next draw.
    void ClickAt(int x, int y) noexcept { pendingClick = Point{x, y}; }
    // The buttons of the last draw, in drawing order.
    [[nodiscard]] const std::vector<OverlayButton>& DrawnButtons() const noexcept { return drawn; }

    void LateUpdate() override { Draw(); }

private:
    struct Point {
        int x;
        int y;
    };
    UiEvent<DebugOverlay&> drawers;
    std::optional<Point> pendingClick;
    bool inDraw = false;
    std::vector<OverlayButton> drawing;
    std::vector<OverlayButton> drawn;
};

}  // namespace Engine
