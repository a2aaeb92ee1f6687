#include "platform/sim/input/pointer_travel.hpp"

#include <algorithm>
#include <limits>

#include "platform/sim/state/display_table.hpp"

namespace tw::platform::sim {

namespace {

bool holdsPlace(const DisplayBounds& display, PointerPlace place) {
  return place.x >= display.x && place.x < display.x + display.width && place.y >= display.y &&
         place.y < display.y + display.height;
}

// `place` moved onto `display`: each coordinate between the display's first
// and last whole point.
PointerPlace heldOn(const DisplayBounds& display, PointerPlace place) {
  const auto keep = [](double value, double low, double extent) {
    return std::clamp(value, low, low + std::max(0.0, extent - 1));
  };
  return {keep(place.x, display.x, display.width), keep(place.y, display.y, display.height)};
}

double distanceSquared(PointerPlace a, PointerPlace b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

}  // namespace

PointerPlace keptOnDisplays(const std::vector<DisplayBounds>& displays, PointerPlace from, PointerPlace to) {
  if (displays.empty()) return to;
  if (std::any_of(displays.begin(), displays.end(), [&](const DisplayBounds& d) { return holdsPlace(d, to); })) {
    return to;
  }
  const auto start =
      std::find_if(displays.begin(), displays.end(), [&](const DisplayBounds& d) { return holdsPlace(d, from); });
  if (start != displays.end()) return heldOn(*start, to);
  PointerPlace nearest = to;
  double best = std::numeric_limits<double>::infinity();
  for (const auto& display : displays) {
    const PointerPlace candidate = heldOn(display, to);
    if (const double distance = distanceSquared(candidate, to); distance < best) {
      best = distance;
      nearest = candidate;
    }
  }
  return nearest;
}

PointerPlace pointerAfterMove(const SimHome& home, PointerPlace from, PointerPlace to) {
  std::vector<DisplayBounds> arranged;
  if (auto document = readDisplaySystem(home)) {
    if (auto displays = decodeDisplays(*document)) {
      for (const auto& display : *displays) {
        if (display.online && display.arranged() && display.current()) arranged.push_back(display.bounds());
      }
    }
  }
  return keptOnDisplays(arranged, from, to);
}

}  // namespace tw::platform::sim
