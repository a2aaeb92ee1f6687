#pragma once

#include <vector>

#include "platform/mac/displays/displays.hpp"
#include "platform/sim/state/sim_home.hpp"

namespace tw::platform::sim {

// A point in global points from the top left of the main display.
struct PointerPlace {
  double x = 0;
  double y = 0;
  friend bool operator==(const PointerPlace&, const PointerPlace&) = default;
};

// Where the system keeps the cursor that a person moves from `from` towards
// `to` over the arranged displays `displays`: at `to` when a display holds it
// (right and bottom edges outside), else held on the display that held
// `from` (the nearest to `to` when none did), at most on its last whole
// point. Without displays, at `to`.
PointerPlace keptOnDisplays(const std::vector<DisplayBounds>& displays, PointerPlace from, PointerPlace to);

// The same over the Mac's active, unmirrored displays as displays.json
// holds them now.
PointerPlace pointerAfterMove(const SimHome& home, PointerPlace from, PointerPlace to);

}  // namespace tw::platform::sim
