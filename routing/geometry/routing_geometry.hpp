#pragma once

#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/anchor.hpp"
#include "routing/geometry/routing_decision.hpp"
#include "routing/geometry/routing_display.hpp"

// Where a pointer movement goes on a desk of displays: the check of a display
// list and the route of one movement by the displays' physical arrangement.
// Pure functions of their arguments, safe on any thread.
namespace tw::RoutingGeometry {

// The tolerance of every comparison of routing geometry.
inline constexpr double epsilon = 0.000001;

// Fails with the first broken rule: an empty list, a repeated `id`, a display
// without `id` or `deviceID` or with an unusable frame, or two displays that
// overlap physically, or natively on one Mac.
Expected<void, QuorvaneError> validate(const std::vector<RoutingDisplay>& displays);

// Where a movement by `delta` from `point`, the pointer's native position on
// the display `sourceID` of the Mac `localDeviceID`, goes. Never fails: what it
// cannot judge is `unchanged`. Without `allowCrossMac` a target on another Mac
// holds the pointer at the edge.
RoutingDecision route(const std::string& sourceID, Point point, Point delta, const std::vector<RoutingDisplay>& displays,
                      const std::string& localDeviceID, bool allowCrossMac = false);

// A native point of `display` in the physical space, and back.
Point physicalPoint(Point point, const RoutingDisplay& display);
Point nativePoint(Point point, const RoutingDisplay& display);

}  // namespace tw::RoutingGeometry
