#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "geometry/apply_layout_move.hpp"
#include "model/frame.hpp"
#include "model/screen.hpp"

// The smallest common shift that brings a group of screens into usable edge
// contact with an allowed anchor while it overlaps no obstacle. Every
// drafting operation asks this question; the answer is one `Move`.
namespace tw::ApplyLayout {

// How `nearest` looks for a place. Field for field as the callers think of
// them; the defaults are the plainest search.
struct NearestOptions {
  // Only connected movers and connected anchors make contact; disconnected
  // screens still obstruct.
  bool liveContactsOnly = false;
  // The screens a mover may attach to; absent: the obstacles themselves.
  std::optional<std::vector<int>> contactIndexes;
  // The share of the shorter edge the contact must cover; 0: any positive length.
  double minimumContactFraction = 0;
  // Centre the movers beside each anchor instead of aligning edges, and never
  // offer the zero move.
  bool centeredContacts = false;
  // Called with every accepted candidate in the order of generation; when
  // set, candidates are no longer dropped early for being worse than the best.
  std::function<void(const Move&)> collect;
};

// The best shift (by `precedes`) of `movers` within `screens` so that one of
// them lies in usable contact with an anchor and none overlaps a screen of
// `to`; none when no candidate is accepted, when `movers` is empty or when
// `screens` holds more than `kMaxArrangementScreens`. Every index must be a
// valid position in `screens`.
std::optional<Move> nearest(const std::vector<int>& movers, const std::vector<int>& to,
                            const std::vector<Screen>& screens, const NearestOptions& options = {});

// A cost (by `moveCost`) that no move `nearest` finds for the same arguments
// undercuts: 0 when a mover already touches an anchor, infinity when no
// mover-anchor pair offers a place. Far cheaper than the search, and it only
// falls as anchors are added, so a caller choosing among many groups can
// search only those that could still win. For aligned searches: options
// with `centeredContacts` are not covered.
double nearestFloor(const std::vector<int>& movers, const std::vector<int>& to, const std::vector<Screen>& screens,
                    const NearestOptions& options = {});


}  // namespace tw::ApplyLayout
