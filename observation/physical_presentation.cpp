#include "observation/physical_presentation.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "geometry/layout_memory_matches.hpp"
#include "observation/crossings.hpp"
#include "observation/edge_axis.hpp"
#include "observation/runtime_geometry.hpp"

namespace tw::WorldLayout {
namespace {

bool finitePositive(const Frame& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height) &&
         f.width > 0 && f.height > 0;
}

bool aloneInArrangement(const Snapshot& s) {
  return s.runtimeTopologyAvailable == true && s.runtimeLinks && s.runtimeLinks->empty() && s.runtimeRegions &&
         s.runtimeRegions->empty();
}

// The source's own connected displays at their local frames.
std::optional<std::vector<Screen>> lonePresentation(const Snapshot& source) {
  const auto& local = source.localScreens;
  if (local.empty() || idsOf(local).size() != local.size()) return std::nullopt;
  std::vector<Screen> presented;
  presented.reserve(local.size());
  for (const auto& s : local) {
    if (s.device != source.deviceID || !s.isConnected() || !finitePositive(s.localFrame)) return std::nullopt;
    presented.push_back(s);
    presented.back().frame = s.localFrame;
  }
  return presented;
}

// Each crossing has an end on the Mac and fits the Mac's own view.
bool ownCrossingsFit(const Snapshot& s, const std::vector<Crossing>& crossings, const std::vector<Screen>& view) {
  return std::all_of(crossings.begin(), crossings.end(), [&](const Crossing& c) {
    const bool ownEnd =
        std::any_of(c.begin(), c.end(), [&](const Endpoint& e) { return e.device == s.deviceID; });
    return ownEnd && crossingFitsGeometry(c, view);
  });
}

// Every crossing a Mac reports towards another Mac that reports too names a
// contact the other Mac reports as well. Towards a Mac without a snapshot
// there is nothing to confirm against.
bool crossingsConfirmed(const std::map<std::string, const std::vector<Crossing>*>& kept,
                        const std::vector<Screen>& geometry) {
  for (const auto& [owner, crossings] : kept) {
    for (const auto& u : *crossings) {
      // A structured binding is captured through a named reference: clang 14
      // refuses to capture the binding itself.
      const auto far =
          std::find_if(u.begin(), u.end(), [&owner = owner](const Endpoint& e) { return e.device != owner; });
      if (far == u.end()) return false;
      const auto other = kept.find(far->device);
      if (other == kept.end()) continue;
      const auto& answers = *other->second;
      if (std::none_of(answers.begin(), answers.end(),
                       [&](const Crossing& v) { return sameCrossings({u}, {v}, geometry); })) {
        return false;
      }
    }
  }
  return true;
}

// A live edge region that names one of the Mac's own displays and edges,
// with four finite numbers of positive size.
bool ownRegion(const LiveEdgeRegion& r, const Snapshot& s) {
  return r.id.device == s.deviceID &&
         std::any_of(s.localScreens.begin(), s.localScreens.end(),
                     [&](const Screen& l) { return l.uuid == r.id.display; }) &&
         isKnownEdge(r.edge) && isWellFormedRect(r.rect);
}

struct Component {
  std::set<std::string> devices;
  std::vector<Screen> geometry;
};

// The Mac's own view of its group, when the Mac is awake and its view, its
// crossings and its regions agree.
std::optional<Component> componentOf(const Snapshot& s) {
  if (!s.runtimeTopologyAvailable || s.displaysAsleep != false) return std::nullopt;
  const auto& local = s.localScreens;
  if (local.empty() || idsOf(local).size() != local.size()) return std::nullopt;
  if (!std::all_of(local.begin(), local.end(),
                   [&](const Screen& l) { return l.device == s.deviceID && l.isConnected(); })) {
    return std::nullopt;
  }
  if (s.runtimeRegions && !std::all_of(s.runtimeRegions->begin(), s.runtimeRegions->end(),
                                       [&](const LiveEdgeRegion& r) { return ownRegion(r, s); })) {
    return std::nullopt;
  }
  if (!s.runtimeFrames) return std::nullopt;
  auto view = validatedRuntimeGeometry(s, std::vector<const Snapshot*>{&s});
  if (!view || idsOf(*view) != idsOf(*s.runtimeFrames)) return std::nullopt;

  const auto& active = activeCrossings(s);
  if (!active || !ownCrossingsFit(s, *active, *view)) return std::nullopt;
  std::set<std::string> devices = devicesOf(*view);
  if (reachOver(s.deviceID, *active, devices.size()) != devices) return std::nullopt;
  if (!active->empty() && !supportedCurrentCrossings(s, *view, *active)) return std::nullopt;
  return Component{std::move(devices), std::move(*view)};
}

bool shareDevice(const std::set<std::string>& a, const std::set<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& d) { return b.count(d) != 0; });
}

// Two Macs of one group see it alike: aligned on the first Mac's main
// display, the views agree within 2 points.
bool viewsAgree(const std::string& first, const Component& a, const Component& b) {
  if (a.devices != b.devices) return false;
  const auto z = std::find_if(a.geometry.begin(), a.geometry.end(),
                              [&](const Screen& s) { return s.device == first && s.primary; });
  if (z == a.geometry.end()) return false;
  const std::string id = z->id();
  const auto zb = std::find_if(b.geometry.begin(), b.geometry.end(), [&](const Screen& s) { return s.id() == id; });
  if (zb == b.geometry.end()) return false;
  std::vector<Screen> aligned = b.geometry;
  for (auto& s : aligned) s.frame = s.frame.offset(z->frame.x - zb->frame.x, z->frame.y - zb->frame.y);
  return LayoutMemory::matches(aligned, a.geometry, 2);
}

}  // namespace

std::optional<std::vector<Screen>> physicalPresentation(const Snapshot& source, const std::vector<Snapshot>& helpers) {
  if (aloneInArrangement(source)) return lonePresentation(source);

  const SnapshotMap owners = snapshotMap(source, helpers);
  if (auto component = independentComponentPresentation(source, owners)) return component;

  const std::vector<const Snapshot*> ownerList = snapshotsOf(owners);
  auto geometry = validatedRuntimeGeometry(source, ownerList);
  if (!geometry) return std::nullopt;
  const std::set<std::string> ids = idsOf(*geometry);

  std::map<std::string, const std::vector<Crossing>*> kept;
  std::vector<Crossing> all;
  for (const auto& [device, s] : owners) {
    if (!s->runtimeTopologyAvailable || !s->runtimeFrames || idsOf(*s->runtimeFrames) != ids) return std::nullopt;
    const auto view = validatedRuntimeGeometry(*s, ownerList);
    if (!view || idsOf(*view) != ids) return std::nullopt;
    const auto& active = activeCrossings(*s);
    if (!active || !ownCrossingsFit(*s, *active, *view)) return std::nullopt;
    kept[device] = &*active;
    all.insert(all.end(), active->begin(), active->end());
  }
  if (!crossingsConfirmed(kept, *geometry) || all.empty()) return std::nullopt;

  const std::set<std::string> devices = devicesOf(*geometry);
  const std::set<std::string> reached = reachOver(source.deviceID, all, devices.size());
  if (!std::includes(reached.begin(), reached.end(), devices.begin(), devices.end())) return std::nullopt;
  return geometry;
}

std::optional<std::vector<Screen>> independentComponentPresentation(const Snapshot& source, const SnapshotMap& owners) {
  if (owners.size() < 2) return std::nullopt;
  std::map<std::string, Component> components;
  for (const auto& [device, s] : owners) {
    auto component = componentOf(*s);
    if (!component) return std::nullopt;
    components.emplace(device, std::move(*component));
  }

  const auto own = components.find(source.deviceID);
  if (own == components.end()) return std::nullopt;
  if (std::none_of(components.begin(), components.end(),
                   [&](const auto& entry) { return !shareDevice(entry.second.devices, own->second.devices); })) {
    return std::nullopt;  // one arrangement for all: not independent groups
  }

  for (const auto& [k1, c1] : components) {
    for (const auto& [k2, c2] : components) {
      if (k1 == k2 || c1.devices.empty() || c2.devices.empty() || !shareDevice(c1.devices, c2.devices)) continue;
      if (!viewsAgree(k1, c1, c2)) return std::nullopt;
    }
  }
  return own->second.geometry;
}

}  // namespace tw::WorldLayout
