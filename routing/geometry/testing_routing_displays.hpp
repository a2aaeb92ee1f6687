#pragma once

// Routing displays for tests, and a readable form of route decisions.

#include <ostream>
#include <string>

#include "routing/geometry/routing_decision.hpp"
#include "routing/geometry/routing_display.hpp"

namespace tw {

inline std::ostream& operator<<(std::ostream& out, const Point& point) {
  return out << "(" << point.x << ", " << point.y << ")";
}

inline void PrintTo(const RoutingDecision& decision, std::ostream* out) {
  if (const Point* held = decision.heldPoint()) {
    *out << "blocked at " << *held;
  } else if (const RoutingTransition* passage = decision.passage()) {
    *out << "transition " << passage->sourceID << " " << rawValue(passage->sourceEdge) << " -> "
         << passage->targetID << " " << rawValue(passage->targetEdge) << ", native " << passage->nativePoint
         << ", exit " << passage->physicalExit << ", entry " << passage->physicalEntry;
  } else {
    *out << "unchanged";
  }
}

namespace testing {

// A display whose native and physical frames coincide.
inline RoutingDisplay routingDisplay(std::string id, std::string device, Frame frame) {
  return {std::move(id), std::move(device), frame, frame};
}

inline RoutingDisplay routingDisplay(std::string id, std::string device, Frame native, Frame physical) {
  return {std::move(id), std::move(device), native, physical};
}

}  // namespace testing
}  // namespace tw
