/*
 * Button() fills a work list while the drawers run; Draw() then moves it into the published list,
 * so during a draw DrawnButtons() still returns the buttons of the previous one.
 */
#include "engine/ui/DebugOverlay.h"

#include <utility>

namespace Engine {

bool DebugOverlay::Button(const OverlayRect& rect, const std::string& caption,
                          const OverlayButtonStyle& style) {
    drawing.push_back({rect, caption, style});
    if (!pendingClick || !rect.Contains(pendingClick->x, pendingClick->y)) return false;
    pendingClick.reset();
    return true;
}

void DebugOverlay::Draw() {
    if (inDraw) return;
    inDraw = true;
    drawing.clear();
    drawers.Invoke(*this);
    inDraw = false;
    pendingClick.reset();
    drawn = std::move(drawing);
    drawing.clear();
}

}  // namespace Engine
