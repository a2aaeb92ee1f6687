#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/frame.hpp"
#include "model/live_edge_region.hpp"
#include "model/screen.hpp"
#include "model/snapshot.hpp"
#include "observation/crossings.hpp"
#include "observation/snapshot_map.hpp"

// The crossings a Mac has right now, derived from its live edge regions (the
// strips along its display edges where the pointer may leave towards another
// Mac) and a global geometry. Regions come from other Macs' helpers: anything
// that the geometry cannot explain gives an absent result, never an error.
namespace tw::WorldLayout {

// The crossings the owner's regions lead across, ordered by crossing key,
// each key once. Absent when a region is not the owner's or not four finite
// numbers of positive size, when mirrored displays report one region, when a
// region is not a strip on its display's edge, or when the contacts it meets
// do not cover it end to end towards a single Mac. A small region at the end
// point of one of `ignorableCorners` is skipped. An empty list is present.
std::optional<std::vector<Crossing>> runtimeCrossings(const std::vector<LiveEdgeRegion>& regions,
                                                      const std::string& owner, const std::vector<Screen>& geometry,
                                                      const std::vector<Crossing>& ignorableCorners);

// A region that lies across the corner of an L-shaped contact (one side on a
// display's edge, its body along another display of the same Mac) read as the
// 1-point slice along the contact edge, in local coordinates. Given only when
// a thin region on the other display's edge towards the same neighbour meets
// it at the corner and together they fill the wide region.
std::optional<Frame> orthogonalRegionSlice(const LiveEdgeRegion& region, const std::vector<LiveEdgeRegion>& regions,
                                           const std::string& owner, const std::vector<Screen>& geometry);

// The Mac's derived crossings in place of the runtime links it reports, when
// at least one reported link is stale and every stale one is confirmed by
// the peer's own regions and links while the Mac's record of the peer's
// displays is out of date. Absent when there is nothing to refresh or
// anything fails.
std::optional<std::vector<Crossing>> refreshStalePeerLinks(const Snapshot& mac, const SnapshotMap& snapshots,
                                                           const std::vector<Screen>& geometry);

}  // namespace tw::WorldLayout
