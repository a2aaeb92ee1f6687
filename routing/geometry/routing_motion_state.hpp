#pragma once

#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "model/anchor.hpp"
#include "routing/geometry/routing_decision.hpp"
#include "routing/geometry/routing_display.hpp"

namespace tw {

// What one advance of the pointer did.
struct RoutingMotionStep {
  Point point;  // the new native position
  RoutingDecision decision;

  friend bool operator==(const RoutingMotionStep&, const RoutingMotionStep&) = default;
};

// The display the pointer is on and where, followed movement by movement on
// this Mac alone: it never crosses to another Mac's display.
struct RoutingMotionState {
  std::string screenID;  // the routing display's `id`
  Point point;           // in that display's native space

  // Moves the pointer by `delta` as routing would. On failure the state
  // keeps its screen and point.
  Expected<RoutingMotionStep, QuorvaneError> advance(Point delta, const std::vector<RoutingDisplay>& displays,
                                                     const std::string& localDeviceID);

  friend bool operator==(const RoutingMotionState&, const RoutingMotionState&) = default;
};

}  // namespace tw
