#pragma once

#include <string>
#include <variant>

#include "model/anchor.hpp"
#include "routing/geometry/routing_display.hpp"

namespace tw {

// The pointer passing from one display to another.
struct RoutingTransition {
  std::string sourceID;
  std::string targetID;
  RoutingEdge sourceEdge;  // of the source's physical frame, crossed on the way out
  RoutingEdge targetEdge;  // of the target's physical frame, crossed on the way in
  Point nativePoint;       // where the pointer lands, in the target's native space
  Point physicalExit;
  Point physicalEntry;

  friend bool operator==(const RoutingTransition&, const RoutingTransition&) = default;
};

// The outcome of one route step: the pointer is held on its display at a
// native point half a point inside the edge it was pushed against, it passes
// to another display, or geometry has nothing to say and the caller applies
// the plain movement.
class RoutingDecision {
 public:
  static RoutingDecision blocked(Point held) { return RoutingDecision(Blocked{held}); }
  static RoutingDecision transition(RoutingTransition passage) { return RoutingDecision(std::move(passage)); }
  static RoutingDecision unchanged() { return RoutingDecision(Unchanged{}); }

  bool isUnchanged() const { return std::holds_alternative<Unchanged>(value_); }
  // The held point of a `blocked` decision, else null.
  const Point* heldPoint() const {
    const auto* held = std::get_if<Blocked>(&value_);
    return held ? &held->point : nullptr;
  }
  // The passage of a `transition` decision, else null.
  const RoutingTransition* passage() const { return std::get_if<RoutingTransition>(&value_); }

  friend bool operator==(const RoutingDecision&, const RoutingDecision&) = default;

 private:
  struct Blocked {
    Point point;
    friend bool operator==(const Blocked&, const Blocked&) = default;
  };
  struct Unchanged {
    friend bool operator==(const Unchanged&, const Unchanged&) = default;
  };
  using Value = std::variant<Blocked, RoutingTransition, Unchanged>;

  explicit RoutingDecision(Value value) : value_(std::move(value)) {}

  Value value_;
};

}  // namespace tw
