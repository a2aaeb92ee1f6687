#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/anchor.hpp"
#include "model/screen.hpp"
#include "model/snapshot.hpp"

// The small tests that compare crossings (links of two endpoints between
// displays of two Macs, where the pointer passes from one Mac to the next)
// with a geometry and with each other. A geometry is a list of screens whose
// `frame`s share one coordinate space. Every test is total: malformed input
// answers false instead of failing.
namespace tw::WorldLayout {

// A list of endpoints; a well-formed crossing has exactly two.
using Crossing = std::vector<Endpoint>;

// Whether the crossing names an edge contact that exists in `geometry`: the
// two screens touch along the named edges and both endpoints lie on the shared
// stretch, within half a percent of the edge plus 2 points, agreeing with
// each other to the same tolerance.
bool crossingFitsGeometry(const Crossing& crossing, const std::vector<Screen>& geometry);

// Whether the crossing joins two displays of different Macs that meet only at
// one corner point, through the ends (offset exactly 0 or 1) of opposite edges.
bool isCornerCrossing(const Crossing& crossing, const std::vector<Screen>& geometry);

// Whether two lists of crossings name the same contacts (device, display and
// edge of both ends; offsets are not compared). Every crossing must fit the
// geometry; without a geometry only two empty lists are the same.
bool sameCrossings(const std::vector<Crossing>& a, const std::vector<Crossing>& b,
                   const std::optional<std::vector<Screen>>& geometry);

// device "/" display "/" edge "/" the whole number nearest to offset × 65535,
// the resolution at which the cross-Mac arrangement stores anchors.
std::string endpointKey(const Endpoint& endpoint);

// The canonical text of each link (its endpoint keys sorted and joined with
// "="), sorted: equal for the same links in any order or direction.
std::vector<std::string> links(const std::vector<Crossing>& links);

// The text of one link as `links` gives it: the key that compares links.
std::string linkKey(const Crossing& link);

// Whether a Mac's live edge regions and its active crossings back each other:
// every region is a strip of at most 2 points along an edge of one of the
// Mac's displays, every active crossing fits the geometry and lies within a
// region of its edge, and every region that meets another Mac's display has
// an active crossing for that contact. False without crossings or regions.
bool supportedCurrentCrossings(const Snapshot& source, const std::vector<Screen>& geometry,
                               const std::vector<Crossing>& active);

}  // namespace tw::WorldLayout
