#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/screen.hpp"

// Where a dragged group of screens could attach: the free stretches of the
// other screens' edges along which the whole arrangement stays valid, and
// the valid place nearest to where the group is now. The canvas shows the
// stretches as the placement glow while the drag lasts.
namespace tw::PlacementSpace {

// One free stretch of an edge, in global points.
struct Edge {
  // True: a vertical segment (the group attaches left or right of a screen).
  bool vertical = false;
  // The segment's x when vertical, its y otherwise.
  double position = 0;
  // The lower and upper ends along the segment; start < end.
  double start = 0;
  double end = 0;

  friend bool operator==(const Edge&, const Edge&) = default;
};

struct Result {
  // Sorted vertical first, then by position and start; touching or
  // overlapping stretches on one line are merged.
  std::vector<Edge> edges;
  // The whole arrangement with the group at the nearest valid place (the
  // input itself when it is valid already); absent when none was found.
  std::optional<std::vector<Screen>> nearest;

  friend bool operator==(const Result&, const Result&) = default;
};

// The screens whose `Screen.id` is in `movingIDs` form the group; the shift
// that brings one of them against another screen's edge is exact, the slide
// along that edge is in whole points. Edges are found only while a moving
// screen is connected; across Macs a placement keeps at least 2 points of
// edge in common, within one Mac 1 point. Of equally near places the one
// with the smaller |dy| wins, then the upward one, then the leftward one.
//
// Gives the empty result when nothing moves, when two screens share a key,
// when a frame is not finite or not of positive size, or when the list is
// longer than an arrangement may be. Never fails otherwise.
Result solve(const std::vector<Screen>& screens, const std::set<std::string>& movingIDs);

}  // namespace tw::PlacementSpace
