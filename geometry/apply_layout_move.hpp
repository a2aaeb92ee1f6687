#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/screen.hpp"

namespace tw::ApplyLayout {

// One candidate move of a group of screens in a draft. `key` labels the group
// for tie-breaks: the screen order keys of the moving screens, in screen
// order, joined by a line feed.
struct Move {
  std::vector<int> indexes;
  double dx = 0;
  double dy = 0;
  std::string key;

  friend bool operator==(const Move&, const Move&) = default;
};

// The key of a group: the screen order keys of `indexes` (already in screen
// order) joined by a line feed.
std::string moveKey(const std::vector<int>& indexes, const std::vector<Screen>& screens);

// What ranks moves first: (dx² + dy²) × screens moved. Searches compare
// their lower bounds against it, so both sides must compute it alike.
double moveCost(double dx, double dy, size_t screensMoved);
double moveCost(const Move& move);

// True when `a` is the better candidate: smaller (dx² + dy²) × screens moved;
// then the smaller key; for one key, smaller |dy|, then smaller dy, then
// smaller dx. A strict order: never `precedes(m, m)`.
bool precedes(const Move& a, const Move& b);

// Shifts the frame of every screen the move names by (dx, dy); nothing else
// changes. Every index must be a valid position in `screens`.
void translate(const Move& move, std::vector<Screen>& screens);

}  // namespace tw::ApplyLayout
