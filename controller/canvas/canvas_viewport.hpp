#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/frame.hpp"
#include "model/screen.hpp"

namespace tw {

// The canvas's camera for one drawing: how many canvas points a desk point
// takes and where desk (0, 0) lies, from the canvas's size, the desk
// rectangle it frames and the zoom on top. A desk point (x, y) is drawn at
// (offsetX + scale·x, offsetY + scale·y).
struct CanvasViewport {
  // Display tiles are never drawn narrower or lower than this, in canvas points.
  static constexpr double minimumTileSize = 24.0;
  static constexpr double minimumScale = 0.001;

  double scale = 1;
  double offsetX = 0;
  double offsetY = 0;
  Frame world;  // the desk rectangle the whole canvas shows

  CanvasViewport(Size size, const Frame& bounds, double zoom);

  // `screens` moved as one group just beyond the edge of `world` on the side
  // where they will join the screens `beside` them; `localDevice` (this
  // Mac's device) is preferred among screens they touch.
  std::vector<Screen> hiddenAtEdge(const std::vector<Screen>& screens, const std::vector<Screen>& beside,
                                   const std::optional<std::string>& localDevice) const;
};

}  // namespace tw
