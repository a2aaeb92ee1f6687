#include "observation/world_layout.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "base/rounding.hpp"
#include "base/text_order.hpp"
#include "observation/display_participation.hpp"
#include "observation/physical_presentation.hpp"
#include "observation/runtime_geometry.hpp"
#include "observation/runtime_observation.hpp"

namespace tw::WorldLayout {
namespace {

using Link = std::vector<Endpoint>;

bool onDevice(const Link& link, const std::string& device) {
  return std::any_of(link.begin(), link.end(), [&](const Endpoint& e) { return e.device == device; });
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The placement of one run: which Macs have a helper, and whether a frame was
// borrowed from a single-display helper that cannot name its display.
class Placement {
 public:
  Placement(const Snapshot& source, const std::vector<Snapshot>& helpers) : source_(source) {
    for (const auto& h : helpers) helperByDevice_[h.deviceID] = &h;
    all_.push_back(&source);
    for (const auto& h : helpers) all_.push_back(&h);
  }

  ObservedLayout place(const DisplayIdentityCatalog& identities) {
    const std::vector<Link> kept = keptLinks();
    growReachable(kept);
    std::vector<Screen> items = helperlessScreens();
    appendHelperScreens(items, identities);
    const std::map<std::string, Point> origins = originsOf(items);

    for (auto& item : items) {
      const auto origin = origins.find(item.device);
      if (origin == origins.end()) continue;
      item.frame.x = roundHalfAwayFromZero(item.frame.x + origin->second.x);
      item.frame.y = roundHalfAwayFromZero(item.frame.y + origin->second.y);
    }

    ObservedLayout observed;
    observed.reliable = true;
    if (fallback_) {
      if (auto geometry = transitionGeometry(items, source_)) {
        observed.screens = std::move(*geometry);
        stableSortByText(observed.screens, [](const Screen& s) { return s.id(); });
        for (const auto& s : observed.screens) observed.positionedDevices.insert(s.device);
        observed.connected = true;
        return observed;
      }
    }
    observed.connected = std::all_of(items.begin(), items.end(),
                                     [&](const Screen& s) { return origins.count(s.device) != 0; });
    for (const auto& [device, origin] : origins) observed.positionedDevices.insert(device);
    observed.screens = std::move(items);
    stableSortByText(observed.screens, [](const Screen& s) { return s.id(); });
    return observed;
  }

 private:
  bool hasHelper(const std::string& device) const { return helperByDevice_.count(device) != 0; }

  // The frame, in its own Mac's coordinates, of the display an endpoint
  // names. A helper that does not report runtime topology and has a single
  // display may not know the display's identifier the others use; its only
  // display stands in when its own links at that edge lead to `peer` alone.
  std::optional<Frame> endpointFrame(const Endpoint& e, const std::string& peer, bool* fallback) const {
    const auto helper = helperByDevice_.find(e.device);
    if (helper == helperByDevice_.end()) return std::nullopt;
    const Snapshot& h = *helper->second;
    for (const auto& s : h.localScreens) {
      if (s.uuid == e.display) return s.localFrame;
    }
    if (h.runtimeTopologyAvailable || h.localScreens.size() != 1 || !h.liveDeviceIDs ||
        !contains(*h.liveDeviceIDs, peer)) {
      return std::nullopt;
    }
    std::set<std::string> atEdge;
    bool paired = false;
    for (const auto& link : h.links) {
      if (link.size() != 2) continue;
      for (size_t i = 0; i < 2; ++i) {
        const Endpoint& near = link[i];
        const Endpoint& far = link[1 - i];
        if (near.device == e.device && near.anchor.edge == e.anchor.edge && far.device != e.device) {
          atEdge.insert(far.device);
        }
        if (near == e && far.device == peer) paired = true;
      }
    }
    if (atEdge != std::set<std::string>{peer} || !paired) return std::nullopt;
    if (fallback != nullptr) *fallback = true;
    return h.localScreens.front().localFrame;
  }

  // The links that may place Macs: every link of the source, and of every
  // other Mac its links between itself and a Mac it sees as live; with
  // helpers, only links whose helper-side displays can be found.
  std::vector<Link> keptLinks() {
    std::vector<Link> kept;
    for (const Snapshot* s : all_) {
      for (const auto& link : s->links) {
        if (link.size() != 2) continue;
        if (s->deviceID != source_.deviceID) {
          if (!s->liveDeviceIDs) continue;
          const auto& live = *s->liveDeviceIDs;
          const bool fromHere = (link[0].device == s->deviceID && contains(live, link[1].device)) ||
                                (link[1].device == s->deviceID && contains(live, link[0].device));
          if (!fromHere) continue;
        }
        if (!helperByDevice_.empty()) {
          const bool missing0 = hasHelper(link[0].device) && !endpointFrame(link[0], link[1].device, nullptr);
          const bool missing1 = !missing0 && hasHelper(link[1].device) &&
                                !endpointFrame(link[1], link[0].device, nullptr);
          if (missing0 || missing1) {
            unresolved_ = true;
            continue;
          }
        }
        kept.push_back(link);
      }
    }
    return kept;
  }

  void growReachable(const std::vector<Link>& kept) {
    for (const auto& [device, h] : helperByDevice_) reachable_.insert(device);
    for (size_t pass = 0; pass < kept.size(); ++pass) {
      const size_t before = reachable_.size();
      for (const auto& link : kept) {
        if (reachable_.count(link[0].device) == 0 && reachable_.count(link[1].device) == 0) continue;
        reachable_.insert(link[0].device);
        reachable_.insert(link[1].device);
      }
      if (reachable_.size() == before) break;
    }
  }

  // Screens of Macs without a helper, as the snapshots report them: per Mac
  // the first report, or a later one that holds every display the source's
  // links name on it when the first does not.
  std::vector<Screen> helperlessScreens() const {
    std::set<std::string> live;
    for (const Snapshot* s : all_) {
      if (s->liveDeviceIDs) live.insert(s->liveDeviceIDs->begin(), s->liveDeviceIDs->end());
    }
    std::set<std::string> departed;
    for (const Snapshot* s : all_) {
      if (!s->liveDeviceIDs) continue;
      for (const auto& link : s->links) {
        if (!onDevice(link, s->deviceID)) continue;
        for (const auto& e : link) {
          if (e.device != s->deviceID && !contains(*s->liveDeviceIDs, e.device)) departed.insert(e.device);
        }
      }
    }
    for (const auto& d : live) departed.erase(d);
    const bool restrict =
        unresolved_ || std::any_of(all_.begin(), all_.end(), [](const Snapshot* s) { return s->liveDeviceIDs; });

    struct Choice {
      std::string device;
      std::vector<Screen> screens;
      bool covers;
    };
    std::vector<Choice> chosen;
    for (const Snapshot* s : all_) {
      std::vector<Choice> groups;
      for (const auto& g : s->globalScreens) {
        auto group = std::find_if(groups.begin(), groups.end(), [&](const Choice& c) { return c.device == g.device; });
        if (group == groups.end()) group = groups.insert(groups.end(), {g.device, {}, false});
        group->screens.push_back(g);
      }
      for (auto& group : groups) {
        const std::string& d = group.device;
        if (hasHelper(d) || departed.count(d) != 0) continue;
        if (restrict && reachable_.count(d) == 0 && live.count(d) == 0) continue;
        group.covers = covers(group.screens, d);
        auto existing = std::find_if(chosen.begin(), chosen.end(), [&](const Choice& c) { return c.device == d; });
        if (existing == chosen.end()) {
          chosen.push_back(std::move(group));
        } else if (group.covers && !existing->covers) {
          *existing = std::move(group);
        }
      }
    }
    std::vector<Screen> screens;
    for (auto& c : chosen) std::move(c.screens.begin(), c.screens.end(), std::back_inserter(screens));
    return screens;
  }

  // Whether the screens hold every display of `device` that the source's links name.
  bool covers(const std::vector<Screen>& screens, const std::string& device) const {
    for (const auto& link : source_.links) {
      for (const auto& e : link) {
        if (e.device != device) continue;
        if (std::none_of(screens.begin(), screens.end(), [&](const Screen& s) { return s.uuid == e.display; })) {
          return false;
        }
      }
    }
    return true;
  }

  // A monitor that a helper verifies is listed from the helper; a helperless
  // report of it (perhaps under a temporary key) gives way.
  void appendHelperScreens(std::vector<Screen>& items, const DisplayIdentityCatalog& identities) const {
    std::vector<const Screen*> helperScreens;
    for (const auto& [device, h] : helperByDevice_) {
      for (const auto& s : h->localScreens) helperScreens.push_back(&s);
    }
    DisplayIdentityCatalog local = identities;
    std::vector<Screen> remembered;
    remembered.reserve(helperScreens.size());
    for (const Screen* s : helperScreens) remembered.push_back(*s);
    local.remember(remembered);
    std::set<std::string> verified;
    for (const Screen* s : helperScreens) {
      if (s->verifiedIdentity) verified.insert(s->physicalID);
    }
    std::erase_if(items, [&](const Screen& s) { return verified.count(local.physicalID(s)) != 0; });
    std::move(remembered.begin(), remembered.end(), std::back_inserter(items));
  }

  // Each Mac's offset from the source, found by walking the source's links
  // until nothing more can be placed.
  std::map<std::string, Point> originsOf(const std::vector<Screen>& items) {
    std::map<std::string, Frame> frames;
    for (const auto& s : items) frames[s.id()] = s.frame;
    auto pointOf = [&](const Endpoint& e, const std::string& peer) -> std::optional<Point> {
      const auto found = frames.find(e.device + "/" + e.display);
      const std::optional<Frame> f = found != frames.end() ? found->second : endpointFrame(e, peer, &fallback_);
      if (!f) return std::nullopt;
      return e.anchor.point(*f);
    };

    std::map<std::string, Point> origins = {{source_.deviceID, {0, 0}}};
    for (size_t pass = 0; pass < items.size(); ++pass) {
      const size_t before = origins.size();
      for (const auto& link : source_.links) {
        if (link.size() != 2) continue;
        const auto p0 = pointOf(link[0], link[1].device);
        if (!p0) continue;
        const auto p1 = pointOf(link[1], link[0].device);
        if (!p1) continue;
        const auto o0 = origins.find(link[0].device);
        const auto o1 = origins.find(link[1].device);
        if (o0 != origins.end() && o1 == origins.end()) {
          origins[link[1].device] = {p0->x + o0->second.x - p1->x, p0->y + o0->second.y - p1->y};
        } else if (o1 != origins.end() && o0 == origins.end()) {
          origins[link[0].device] = {p1->x + o1->second.x - p0->x, p1->y + o1->second.y - p0->y};
        }
      }
      if (origins.size() == before) break;
    }
    return origins;
  }

  const Snapshot& source_;
  std::map<std::string, const Snapshot*> helperByDevice_;
  std::vector<const Snapshot*> all_;
  std::set<std::string> reachable_;
  bool unresolved_ = false;
  bool fallback_ = false;
};

// The ids that the runtime links of Macs with runtime topology name, as the
// snapshots arrived: each must be an observed screen.
std::vector<std::string> runtimeLinkedIDs(const Snapshot& source, const std::vector<Snapshot>& helpers) {
  std::vector<std::string> ids;
  auto collect = [&](const Snapshot& s) {
    if (s.runtimeTopologyAvailable != true || !s.runtimeLinks) return;
    for (const auto& link : *s.runtimeLinks) {
      for (const auto& e : link) ids.push_back(e.device + "/" + e.display);
    }
  };
  collect(source);
  for (const auto& h : helpers) collect(h);
  return ids;
}

}  // namespace

ObservedLayout observe(Snapshot source, std::vector<Snapshot> helpers, const DisplayIdentityCatalog& identities) {
  auto context = DisplayParticipation::context(std::move(source), std::move(helpers));
  return observePhysical(std::move(context.source), std::move(context.helpers), identities);
}

std::string referenceDevice(Snapshot source, std::vector<Snapshot> helpers) {
  return DisplayParticipation::context(std::move(source), std::move(helpers)).source.deviceID;
}

std::optional<std::vector<Screen>> presentationObservation(Snapshot source, std::vector<Snapshot> helpers) {
  const auto context = DisplayParticipation::context(std::move(source), std::move(helpers));
  return physicalPresentation(context.source, context.helpers);
}

ObservedLayout observePhysical(Snapshot source, std::vector<Snapshot> helpers,
                               const DisplayIdentityCatalog& identities) {
  const std::vector<std::string> linkedIDs = runtimeLinkedIDs(source, helpers);
  RuntimeObservation runtime = runtimeObservation(std::move(source), std::move(helpers));
  ObservedLayout effective = observeEffective(runtime.source, runtime.helpers, identities);

  if (runtime.reliable && runtime.geometry) {
    // The producers give each id once; should one repeat, its first frame holds.
    std::map<std::string, Frame> frames;
    for (const auto& s : *runtime.geometry) frames.emplace(s.id(), s.frame);
    for (auto& s : effective.screens) {
      const auto found = frames.find(s.id());
      if (found != frames.end()) s.frame = found->second;
    }
  }

  std::set<std::string> observedIDs;
  for (const auto& s : effective.screens) observedIDs.insert(s.id());
  const bool complete = runtime.reliable && std::all_of(linkedIDs.begin(), linkedIDs.end(), [&](const auto& id) {
                          return observedIDs.count(id) != 0;
                        });
  effective.connected = complete && effective.connected;
  effective.reliable = complete;
  return effective;
}

ObservedLayout observeEffective(const Snapshot& source, const std::vector<Snapshot>& helpers,
                                const DisplayIdentityCatalog& identities) {
  return Placement(source, helpers).place(identities);
}

}  // namespace tw::WorldLayout
