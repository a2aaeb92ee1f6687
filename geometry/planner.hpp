#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "geometry/layout_error.hpp"
#include "geometry/layout_plan.hpp"
#include "model/anchor.hpp"
#include "model/frame.hpp"
#include "model/screen.hpp"

// Turns an arrangement of all Macs' screens on the common canvas into the
// plan a layout apply writes. Pure: reads nothing, stores nothing.
namespace tw::Planner {

// Plans `screens` (as a rule the connected ones). List order breaks ties: it
// picks each Mac's reference display when none is primary and which touching
// pair links two Macs. Refusals, in the order they are checked: no screens,
// an overlap of more than one point on both axes, an offset beyond Int32, a
// helperless Mac whose displays did not move together, Macs not joined by
// edge contact (`PlanningError::disconnected`).
Expected<LayoutPlan, LayoutError> plan(const std::vector<Screen>& screens);

// Whether `a` and `b` touch along an edge (edges within one point, sharing
// more than one point), and if so the anchor on a's edge and the anchor on
// b's edge at the midpoint of the shared stretch. Side contacts win over
// top/bottom contacts.
std::optional<std::pair<Anchor, Anchor>> contact(const Frame& a, const Frame& b);

// An edge fraction clamped to 0…1 and rounded to a whole multiple of 1/65535,
// the resolution at which the cross-Mac arrangement stores anchors. NaN gives 1.
double quantize(double fraction);

}  // namespace tw::Planner
