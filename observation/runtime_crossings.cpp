#include "observation/runtime_crossings.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/text_order.hpp"
#include "geometry/planner.hpp"
#include "observation/edge_axis.hpp"

namespace tw::WorldLayout {
namespace {

// A crossing one region leads across, with its contact segment along the
// edge's axis in global coordinates.
struct Candidate {
  Crossing pair;
  double low;
  double high;
};

// Regions with the same edge and rect, compared exactly: displays of the Mac
// that occupy one place (mirroring) report one region each.
struct RegionGroup {
  const std::string* edge;
  const std::vector<double>* rect;
  std::vector<LiveEdgeRegion> regions;
};

std::vector<RegionGroup> groupByPlace(const std::vector<LiveEdgeRegion>& regions) {
  std::vector<RegionGroup> groups;
  for (const auto& r : regions) {
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const RegionGroup& g) { return *g.edge == r.edge && *g.rect == r.rect; });
    if (group == groups.end()) {
      groups.push_back({&r.edge, &r.rect, {r}});
    } else {
      group->regions.push_back(r);
    }
  }
  return groups;
}

bool distinctDisplays(const std::vector<LiveEdgeRegion>& regions) {
  std::set<std::string> displays;
  for (const auto& r : regions) {
    if (!displays.insert(r.id.display).second) return false;
  }
  return true;
}

// A region of at most 2 × 2 points at the end point of an ignorable corner
// crossing on its own display: the corner is already explained.
bool atIgnorableCorner(const LiveEdgeRegion& region, const std::vector<Screen>& geometry,
                       const std::vector<Crossing>& ignorableCorners) {
  const auto& r = region.rect;
  if (!(r[2] <= 2 && r[3] <= 2) || ignorableCorners.empty()) return false;
  const std::string id = region.id.device + "/" + region.id.display;
  const auto s = std::find_if(geometry.begin(), geometry.end(), [&](const Screen& g) { return g.id() == id; });
  if (s == geometry.end()) return false;
  for (const auto& corner : ignorableCorners) {
    if (!isCornerCrossing(corner, geometry)) continue;
    for (const auto& e : corner) {
      if (e.device != s->device || e.display != s->uuid || e.anchor.edge != region.edge) continue;
      const auto p = e.anchor.point(s->localFrame);
      if (p && r[0] - 1 <= p->x && p->x <= r[0] + r[2] + 1 && r[1] - 1 <= p->y && p->y <= r[1] + r[3] + 1) {
        return true;
      }
    }
  }
  return false;
}

// The crossings of one group of regions, or none when the group cannot be
// explained by the geometry.
std::optional<std::vector<Crossing>> groupCrossings(const std::vector<LiveEdgeRegion>& group,
                                                    const std::string& owner, const std::vector<Screen>& geometry) {
  std::vector<Candidate> candidates;
  Span first{0, 0};
  Span last{0, 0};
  for (size_t i = 0; i < group.size(); ++i) {
    const LiveEdgeRegion& region = group[i];
    const auto s = std::find_if(geometry.begin(), geometry.end(), [&](const Screen& g) {
      return g.device == owner && g.uuid == region.id.display;
    });
    if (s == geometry.end() || !isKnownEdge(region.edge)) return std::nullopt;
    if (!isThinStrip(region.edge, region.rect, edgeLine(region.edge, s->localFrame))) return std::nullopt;

    const Span own = spanAlong(region.edge, s->frame);
    const double shift = own.start - spanAlong(region.edge, s->localFrame).start;
    const Span along = rectAlong(region.edge, region.rect);
    const Span span{along.start + shift, along.length};
    if (i == 0) {
      first = span;
    } else if (std::abs(span.start - first.start) > 0.01 || std::abs(span.end() - first.end()) > 0.01) {
      return std::nullopt;
    }
    last = span;

    bool yielded = false;
    for (const auto& b : geometry) {
      if (b.device == owner) continue;
      const auto contact = Planner::contact(s->frame, b.frame);
      if (!contact || contact->first.edge != region.edge) continue;
      const Span other = spanAlong(region.edge, b.frame);
      const double low = std::max(own.start, other.start);
      const double high = std::min(own.end(), other.end());
      // The contact must meet the region and reach no more than 2 points past it.
      if (!(std::max(low, span.start) < std::min(high, span.end()) && low >= span.start - 2 &&
            high <= span.end() + 2)) {
        continue;
      }
      candidates.push_back({{Endpoint{owner, s->uuid, contact->first}, Endpoint{b.device, b.uuid, contact->second}},
                            low, high});
      yielded = true;
    }
    if (!yielded) return std::nullopt;
  }

  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.low < b.low; });
  // Together the contacts cover the region, lead to one Mac and join end to end.
  if (std::abs(candidates.front().low - last.start) > 2 || std::abs(candidates.back().high - last.end()) > 2) {
    return std::nullopt;
  }
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (candidates[i].pair[1].device != candidates.front().pair[1].device) return std::nullopt;
    if (i > 0 && !(std::abs(candidates[i].low - candidates[i - 1].high) < 0.01)) return std::nullopt;
  }
  std::vector<Crossing> crossings;
  crossings.reserve(candidates.size());
  for (auto& c : candidates) crossings.push_back(std::move(c.pair));
  return crossings;
}

// Devices and edges of a crossing's ends, offsets aside.
bool hasEndLike(const Crossing& crossing, const Endpoint& end, bool compareDisplay) {
  return std::any_of(crossing.begin(), crossing.end(), [&](const Endpoint& e) {
    return e.device == end.device && e.anchor.edge == end.anchor.edge && (!compareDisplay || e.display == end.display);
  });
}

// A stale link of `mac` is confirmed when the peer's own regions and runtime
// links name the derived crossing and the Mac's runtime frames hold another
// set of the peer's displays than the peer has.
bool peerConfirms(const Snapshot& mac, const Crossing& derived, const Endpoint& peerEnd, const SnapshotMap& snapshots,
                  const std::vector<Screen>& geometry) {
  const auto found = snapshots.find(peerEnd.device);
  if (found == snapshots.end()) return false;
  const Snapshot& peer = *found->second;
  if (peer.runtimeTopologyAvailable != true || !peer.runtimeRegions || peer.runtimeRegions->empty()) return false;

  const auto peerCrossings = runtimeCrossings(*peer.runtimeRegions, peer.deviceID, geometry, {});
  auto names = [&](const std::vector<Crossing>& list) {
    return std::any_of(list.begin(), list.end(), [&](const Crossing& c) { return sameCrossings({derived}, {c}, geometry); });
  };
  if (!peerCrossings || !names(*peerCrossings)) return false;
  if (!peer.runtimeLinks || !names(*peer.runtimeLinks)) return false;

  std::set<std::string> recorded;
  for (const auto& f : *mac.runtimeFrames) {
    if (f.device == peer.deviceID) recorded.insert(f.uuid);
  }
  std::set<std::string> actual;
  for (const auto& s : peer.localScreens) actual.insert(s.uuid);
  return !recorded.empty() && recorded != actual;
}

}  // namespace

std::optional<std::vector<Crossing>> runtimeCrossings(const std::vector<LiveEdgeRegion>& regions,
                                                      const std::string& owner, const std::vector<Screen>& geometry,
                                                      const std::vector<Crossing>& ignorableCorners) {
  for (const auto& r : regions) {
    if (r.id.device != owner || !isWellFormedRect(r.rect)) return std::nullopt;
  }

  std::vector<Crossing> result;
  for (auto& group : groupByPlace(regions)) {
    if (!distinctDisplays(group.regions)) return std::nullopt;
    if (group.regions.size() == 1) {
      LiveEdgeRegion& region = group.regions.front();
      if (atIgnorableCorner(region, geometry, ignorableCorners)) continue;
      if (const auto slice = orthogonalRegionSlice(region, regions, owner, geometry)) {
        region.rect = {slice->x, slice->y, slice->width, slice->height};
      }
    }
    auto crossings = groupCrossings(group.regions, owner, geometry);
    if (!crossings) return std::nullopt;
    for (auto& c : *crossings) result.push_back(std::move(c));
  }

  std::set<std::string> seen;
  std::vector<Crossing> unique;
  for (auto& c : result) {
    if (seen.insert(linkKey(c)).second) unique.push_back(std::move(c));
  }
  stableSortByText(unique, linkKey);
  return unique;
}

std::optional<std::vector<Crossing>> refreshStalePeerLinks(const Snapshot& mac, const SnapshotMap& snapshots,
                                                           const std::vector<Screen>& geometry) {
  if (mac.runtimeTopologyAvailable != true || !mac.runtimeLinks || mac.runtimeLinks->empty()) return std::nullopt;
  if (!mac.runtimeFrames || mac.runtimeFrames->empty()) return std::nullopt;
  if (idsOf(*mac.runtimeFrames).size() != mac.runtimeFrames->size()) return std::nullopt;
  const auto& reported = *mac.runtimeLinks;
  if (!std::all_of(reported.begin(), reported.end(),
                   [&](const Crossing& l) { return crossingFitsGeometry(l, *mac.runtimeFrames); })) {
    return std::nullopt;
  }
  if (!mac.runtimeRegions || mac.runtimeRegions->empty()) return std::nullopt;

  auto current = runtimeCrossings(*mac.runtimeRegions, mac.deviceID, geometry, {});
  if (!current || current->size() != reported.size()) return std::nullopt;

  bool refreshed = false;
  for (const auto& link : reported) {
    if (link.size() != 2) return std::nullopt;
    const bool firstLocal = link[0].device == mac.deviceID;
    if (firstLocal == (link[1].device == mac.deviceID)) return std::nullopt;  // exactly one end on the Mac
    const Endpoint& local = firstLocal ? link[0] : link[1];
    const Endpoint& peer = firstLocal ? link[1] : link[0];

    // The peer's display may have changed; its device and edge may not.
    const auto derived = std::find_if(current->begin(), current->end(), [&](const Crossing& k) {
      return hasEndLike(k, local, true) && hasEndLike(k, peer, false);
    });
    if (derived == current->end()) return std::nullopt;
    if (sameCrossings({link}, {*derived}, geometry)) continue;
    if (!peerConfirms(mac, *derived, peer, snapshots, geometry)) return std::nullopt;
    refreshed = true;
  }
  if (!refreshed) return std::nullopt;
  return current;
}

}  // namespace tw::WorldLayout
