#include "observation/runtime_observation.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "base/text_order.hpp"
#include "geometry/layout_memory_matches.hpp"
#include "observation/corroborated_runtime_graph.hpp"
#include "observation/crossings.hpp"
#include "observation/edge_axis.hpp"
#include "observation/runtime_crossings.hpp"
#include "observation/runtime_geometry.hpp"
#include "observation/snapshot_map.hpp"

namespace tw::WorldLayout {
namespace {

using Geometry = std::vector<Screen>;

const Screen* screenWithID(const Geometry& geometry, const std::string& id) {
  const auto found = std::find_if(geometry.begin(), geometry.end(), [&](const Screen& s) { return s.id() == id; });
  return found == geometry.end() ? nullptr : &*found;
}

Geometry shiftedBy(Geometry geometry, double dx, double dy) {
  for (auto& s : geometry) s.frame = s.frame.offset(dx, dy);
  return geometry;
}

// Whether one Mac's own evidence confirms an extended candidate: the Mac is
// awake, its own view lies within the candidate, and its live regions and
// links all name the candidate's contacts. Its runtime crossings are added
// to `collected`.
bool confirmsCandidate(const Snapshot& s, const std::vector<const Snapshot*>& all, const Geometry& candidate,
                       const std::string& anchorID, std::vector<Crossing>& collected) {
  if (s.displaysAsleep != false) return false;
  const auto view = validatedRuntimeGeometry(s, all);
  if (!view) return false;
  const std::set<std::string> candidateIDs = idsOf(candidate);
  if (std::any_of(view->begin(), view->end(), [&](const Screen& v) { return candidateIDs.count(v.id()) == 0; })) {
    return false;
  }
  const Screen* own = screenWithID(*view, anchorID);
  if (own == nullptr) return false;
  const Screen* anchor = screenWithID(candidate, anchorID);
  const Geometry aligned = shiftedBy(*view, anchor->frame.x - own->frame.x, anchor->frame.y - own->frame.y);
  const std::set<std::string> viewIDs = idsOf(*view);
  Geometry part;
  for (const auto& c : candidate) {
    if (viewIDs.count(c.id()) != 0) part.push_back(c);
  }
  if (!LayoutMemory::matches(aligned, part, 2)) return false;

  if (s.runtimeTopologyAvailable != true && s.runtimeGeometryFallbackAllowed != true) return false;
  if (!s.runtimeRegions || s.runtimeRegions->empty()) return false;
  auto crossings = runtimeCrossings(*s.runtimeRegions, s.deviceID, candidate, {});
  if (!crossings || crossings->empty()) return false;
  const auto& links = activeCrossings(s);
  if (!links || links->empty()) return false;
  for (const auto& link : *links) {
    if (!crossingFitsGeometry(link, candidate)) return false;
    if (std::none_of(crossings->begin(), crossings->end(),
                     [&](const Crossing& x) { return sameCrossings({link}, {x}, candidate); })) {
      return false;
    }
  }
  if (s.runtimeTopologyAvailable == true && !sameCrossings(*links, *crossings, candidate)) return false;
  collected.insert(collected.end(), crossings->begin(), crossings->end());
  return true;
}

// The arrangement seen by a Mac that sees more of the desk than the source,
// when every Mac confirms it; none when no candidate holds or two accepted
// candidates disagree by more than 2 points.
std::optional<Geometry> extendedSearch(const Snapshot& source, const SnapshotMap& snapshots) {
  const std::vector<const Snapshot*> all = snapshotsOf(snapshots);
  const auto base = validatedRuntimeGeometry(source, all);
  if (!base) return std::nullopt;
  const auto p = std::find_if(base->begin(), base->end(),
                              [&](const Screen& s) { return s.device == source.deviceID && s.primary; });
  if (p == base->end()) return std::nullopt;
  const std::string anchorID = p->id();

  std::optional<Geometry> result;
  for (const auto& [device, k] : snapshots) {
    if (device == source.deviceID) continue;
    const auto seen = validatedRuntimeGeometry(*k, all);
    if (!seen || seen->size() <= base->size()) continue;
    const Screen* q = screenWithID(*seen, anchorID);
    if (q == nullptr) continue;
    const Geometry candidate = shiftedBy(*seen, p->frame.x - q->frame.x, p->frame.y - q->frame.y);

    std::vector<Crossing> collected;
    const bool confirmed = std::all_of(all.begin(), all.end(), [&](const Snapshot* s) {
      return confirmsCandidate(*s, all, candidate, anchorID, collected);
    });
    if (!confirmed) continue;
    const std::set<std::string> devices = devicesOf(candidate);
    const std::set<std::string> reached = reachOver(source.deviceID, collected, devices.size());
    if (!std::includes(reached.begin(), reached.end(), devices.begin(), devices.end())) continue;

    if (result && !LayoutMemory::matches(*result, candidate, 2)) return std::nullopt;
    result = candidate;
  }
  return result;
}

std::set<std::string> keysOf(const std::vector<Crossing>& crossings) {
  const auto texts = links(crossings);
  return {texts.begin(), texts.end()};
}

bool validEndpoint(const Endpoint& e) {
  return !e.device.empty() && !e.display.empty() && isKnownEdge(e.anchor.edge) && std::isfinite(e.anchor.offset) &&
         e.anchor.offset >= 0 && e.anchor.offset <= 1;
}

bool validRuntimeLink(const Crossing& link) {
  return link.size() == 2 && link[0].device != link[1].device && validEndpoint(link[0]) && validEndpoint(link[1]);
}

bool touches(const Crossing& link, const std::string& device) {
  return std::any_of(link.begin(), link.end(), [&](const Endpoint& e) { return e.device == device; });
}

// The working values of one run.
class Run {
 public:
  Run(Snapshot& source, std::vector<Snapshot>& helpers) : source_(source), helpers_(helpers) {
    for (auto& h : helpers_) snapshots_[h.deviceID] = &h;
    snapshots_[source_.deviceID] = &source_;
    for (const auto& [device, s] : snapshots_) view_[device] = s;
  }

  RuntimeObservation finish() && {
    chooseGeometry();
    refreshLinks();
    findIgnorableCorners();
    checkGeometry();

    std::set<std::string> knownTopology;
    for (const auto& [device, s] : snapshots_) {
      if (s->runtimeTopologyAvailable) knownTopology.insert(device);
    }
    reliable_ = true;
    for (auto& [device, s] : snapshots_) normalize(*s);
    checkMirrored();

    // Helpers that are not the map's snapshot of their Mac (a repeated Mac,
    // or the source's own) take a copy of that Mac's normalized snapshot,
    // the source's before its links are joined below.
    for (auto& h : helpers_) {
      Snapshot* normalized = snapshots_.at(h.deviceID);
      if (normalized != &h) h = *normalized;
    }
    if (!knownTopology.empty()) joinSourceLinks(knownTopology);
    return {std::move(source_), std::move(helpers_), reliable_, std::move(geometry_)};
  }

 private:
  void chooseGeometry() {
    if (auto graph = corroboratedRuntimeGraph(source_, helpers_)) {
      geometry_ = std::move(graph->geometry);
      ownerLinks_ = std::move(graph->byOwner);
      corroborated_ = true;
      return;
    }
    if ((geometry_ = extendedSearch(source_, view_))) return;
    geometry_ = validatedRuntimeGeometry(source_, snapshotsOf(view_));
  }

  void refreshLinks() {
    if (!geometry_) return;
    for (const auto& [device, s] : view_) {
      if (device == source_.deviceID) continue;
      if (auto links = refreshStalePeerLinks(*s, view_, *geometry_)) refreshed_[device] = std::move(*links);
    }
  }

  // The links a Mac stands by, refreshed where they were stale.
  const std::vector<Crossing>* linksOf(const Snapshot& s) const {
    const auto found = refreshed_.find(s.deviceID);
    if (found != refreshed_.end()) return &found->second;
    const auto& active = activeCrossings(s);
    return active ? &*active : nullptr;
  }

  // Corner-only touches between Macs that crossings fitting the geometry
  // join anyway: they say nothing about the arrangement.
  void findIgnorableCorners() {
    if (!geometry_) return;
    std::vector<Crossing> all;
    for (const auto& [device, s] : view_) {
      if (const auto* links = linksOf(*s)) all.insert(all.end(), links->begin(), links->end());
    }
    std::vector<Crossing> fitting;
    for (const auto& link : all) {
      if (crossingFitsGeometry(link, *geometry_)) fitting.push_back(link);
    }
    for (const auto& link : all) {
      if (!isCornerCrossing(link, *geometry_)) continue;
      if (reachOver(link[0].device, fitting, fitting.size()).count(link[1].device) == 0) continue;
      ignorableKeys_.insert(linkKey(link));
      ignorable_.push_back(link);
    }
  }

  bool ignorable(const Crossing& link) const { return ignorableKeys_.count(linkKey(link)) != 0; }

  void checkGeometry() {
    if (!geometry_) return;
    for (const auto& [device, s] : view_) {
      if (s->runtimeTopologyAvailable != true) continue;
      const auto found = refreshed_.find(device);
      const std::vector<Crossing>* links =
          found != refreshed_.end() ? &found->second : (s->runtimeLinks ? &*s->runtimeLinks : nullptr);
      if (links == nullptr) continue;
      for (const auto& link : *links) {
        if (!crossingFitsGeometry(link, *geometry_) && !ignorable(link)) {
          geometry_.reset();
          return;
        }
      }
    }
  }

  std::optional<std::vector<Crossing>> crossingsOf(const Snapshot& s) const {
    return runtimeCrossings(*s.runtimeRegions, s.deviceID, *geometry_, ignorable_);
  }

  // Takes the Mac's runtime links from its validated runtime data, or fails.
  bool takeRuntimeLinks(Snapshot& s) {
    if (geometry_) {
      if (auto found = refreshed_.find(s.deviceID); found != refreshed_.end()) s.runtimeLinks = found->second;
    }
    if (!s.runtimeTopologyAvailable) return true;
    const bool topologyOnEntry = *s.runtimeTopologyAvailable;

    bool tookOwnerLinks = false;
    if (auto owned = ownerLinks_.find(s.deviceID); corroborated_ && owned != ownerLinks_.end()) {
      s.runtimeLinks = owned->second;
      s.runtimeTopologyAvailable = true;
      tookOwnerLinks = true;
    } else if (geometry_ && !topologyOnEntry) {
      takeCornerExplainedCandidates(s);
    }
    if (geometry_ && (tookOwnerLinks || topologyOnEntry) && s.runtimeLinks) {
      std::erase_if(*s.runtimeLinks, [&](const Crossing& link) { return ignorable(link); });
    }
    if (!tookOwnerLinks && !takeLinksFromRegions(s)) return false;

    return s.runtimeLinks && std::all_of(s.runtimeLinks->begin(), s.runtimeLinks->end(), validRuntimeLink);
  }

  // A Mac whose candidates include an ignorable corner, and whose regions
  // give exactly its other candidates, has in effect a known topology.
  void takeCornerExplainedCandidates(Snapshot& s) const {
    if (!s.runtimeCandidateLinks) return;
    const auto& candidates = *s.runtimeCandidateLinks;
    if (std::none_of(candidates.begin(), candidates.end(), [&](const Crossing& c) { return ignorable(c); })) return;
    if (!s.runtimeRegions || s.runtimeRegions->empty()) return;
    auto crossings = crossingsOf(s);
    if (!crossings) return;
    std::vector<Crossing> plain;
    for (const auto& c : candidates) {
      if (!ignorable(c)) plain.push_back(c);
    }
    if (!sameCrossings(*crossings, plain, geometry_)) return;
    s.runtimeLinks = std::move(*crossings);
    s.runtimeTopologyAvailable = true;
  }

  bool takeLinksFromRegions(Snapshot& s) const {
    const bool topology = s.runtimeTopologyAvailable == true;
    if (!s.runtimeRegions) return topology;
    if (!topology) {
      if (s.runtimeRegions->empty()) {
        s.runtimeLinks.emplace();
      } else {
        if (s.runtimeGeometryFallbackAllowed != true || !geometry_) return false;
        auto crossings = crossingsOf(s);
        if (!crossings) return false;
        s.runtimeLinks = std::move(*crossings);
      }
      s.runtimeTopologyAvailable = true;
      return true;
    }
    std::vector<Crossing> crossings;
    if (!s.runtimeRegions->empty()) {
      if (!geometry_) return false;
      auto derived = crossingsOf(s);
      if (!derived) return false;
      crossings = std::move(*derived);
    }
    if (s.runtimeLinks && !sameCrossings(*s.runtimeLinks, crossings, geometry_)) return false;
    s.runtimeLinks = std::move(crossings);
    return true;
  }

  void normalize(Snapshot& s) {
    const bool reportsTopology = s.runtimeTopologyAvailable.has_value();
    if (takeRuntimeLinks(s)) {
      if (!reportsTopology) return;  // an older helper: its own links stand
      s.links = *s.runtimeLinks;
      std::set<std::string> live = {s.deviceID};
      for (const auto& link : s.links) {
        if (touches(link, s.deviceID)) {
          for (const auto& e : link) live.insert(e.device);
        }
      }
      s.liveDeviceIDs = std::vector<std::string>(live.begin(), live.end());
      stableSortByText(*s.liveDeviceIDs, [](const std::string& d) { return d; });
      return;
    }
    reliable_ = false;
    s.links.clear();
    s.liveDeviceIDs.reset();
  }

  static bool countsRuntimeLinks(const Snapshot& s) { return s.runtimeTopologyAvailable == true && s.runtimeLinks; }

  // Every link between two Macs that know their topology is listed by both.
  void checkMirrored() {
    for (const auto& [device, s] : snapshots_) {
      if (!countsRuntimeLinks(*s)) continue;
      for (const auto& link : s->links) {
        if (!touches(link, device)) continue;
        // The binding is captured through a named reference, which clang 14 needs.
        const auto far = std::find_if(link.begin(), link.end(),
                                      [&device = device](const Endpoint& e) { return e.device != device; });
        if (far == link.end()) continue;
        const auto peer = snapshots_.find(far->device);
        if (peer == snapshots_.end() || peer->second->runtimeTopologyAvailable != true) continue;
        const auto& answers = peer->second->links;
        const bool mirrored =
            geometry_ ? std::any_of(answers.begin(), answers.end(),
                                    [&](const Crossing& q) { return sameCrossings({link}, {q}, geometry_); })
                      : keysOf(answers).count(linkKey(link)) != 0;
        if (!mirrored) reliable_ = false;
      }
    }
  }

  // The source's links: its own links between Macs of unknown topology,
  // then the validated links of every Mac that knows its topology.
  void joinSourceLinks(const std::set<std::string>& knownTopology) {
    std::vector<Crossing> joined;
    for (const auto& link : source_.links) {
      if (std::none_of(link.begin(), link.end(), [&](const Endpoint& e) { return knownTopology.count(e.device); })) {
        joined.push_back(link);
      }
    }
    for (const auto& [device, s] : snapshots_) {
      if (countsRuntimeLinks(*s)) joined.insert(joined.end(), s->links.begin(), s->links.end());
    }
    std::set<std::string> seen;
    std::vector<Crossing> unique;
    for (auto& link : joined) {
      if (seen.insert(linkKey(link)).second) unique.push_back(std::move(link));
    }
    stableSortByText(unique, linkKey);
    source_.links = std::move(unique);
  }

  Snapshot& source_;
  std::vector<Snapshot>& helpers_;
  std::map<std::string, Snapshot*> snapshots_;
  SnapshotMap view_;
  std::optional<Geometry> geometry_;
  bool corroborated_ = false;
  std::map<std::string, std::vector<Crossing>> ownerLinks_;
  std::map<std::string, std::vector<Crossing>> refreshed_;
  std::vector<Crossing> ignorable_;
  std::set<std::string> ignorableKeys_;
  bool reliable_ = true;
};

}  // namespace

RuntimeObservation runtimeObservation(Snapshot source, std::vector<Snapshot> helpers) {
  return Run(source, helpers).finish();
}

}  // namespace tw::WorldLayout
