#include "observation/runtime_geometry.hpp"

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "geometry/planner.hpp"
#include "observation/runtime_presence.hpp"

namespace tw::WorldLayout {
namespace {

bool finite(const Frame& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height);
}

bool withinPoint(double a, double b) { return std::abs(a - b) <= 1; }

bool anyOverlap(const std::vector<Screen>& screens) {
  for (size_t i = 0; i < screens.size(); ++i) {
    for (size_t j = i + 1; j < screens.size(); ++j) {
      if (screens[i].frame.intersects(screens[j].frame)) return true;
    }
  }
  return false;
}

// Whether every Mac of `screens` is joined to `start` through edge contacts
// between screens of different Macs.
bool allReach(const std::vector<Screen>& screens, const std::string& start) {
  std::vector<std::pair<const std::string*, const std::string*>> contacts;
  for (size_t i = 0; i < screens.size(); ++i) {
    for (size_t j = i + 1; j < screens.size(); ++j) {
      const Screen& a = screens[i];
      const Screen& b = screens[j];
      if (a.device != b.device && Planner::contact(a.frame, b.frame)) contacts.emplace_back(&a.device, &b.device);
    }
  }
  std::set<std::string> reached = {start};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [a, b] : contacts) {
      if (reached.count(*a) == 0 && reached.count(*b) == 0) continue;
      grew = reached.insert(*a).second || grew;
      grew = reached.insert(*b).second || grew;
    }
  }
  for (const auto& s : screens) {
    if (reached.count(s.device) == 0) return false;
  }
  return true;
}

// `transitionGeometry` with the global screens and the starting Mac given
// apart, so that the runtime check needs no copy of the whole snapshot.
std::optional<std::vector<Screen>> place(const std::vector<Screen>& screens, const std::vector<Screen>& globals,
                                         const std::string& sourceDevice) {
  std::map<std::string, std::vector<const Screen*>> globalsByID;
  for (const auto& g : globals) globalsByID[g.id()].push_back(&g);

  std::vector<Screen> placed;
  placed.reserve(screens.size());
  std::map<std::string, Size> translations;
  for (const auto& s : screens) {
    const auto found = globalsByID.find(s.id());
    if (found == globalsByID.end() || found->second.size() != 1) return std::nullopt;
    const Frame& g = found->second.front()->frame;
    const Frame& l = s.localFrame;
    if (!finite(g) || !finite(l)) return std::nullopt;
    if (!(g.width > 0 && g.height > 0)) return std::nullopt;
    if (!withinPoint(g.width, l.width) || !withinPoint(g.height, l.height)) return std::nullopt;

    // Each screen is compared with the previous screen of its Mac, so a Mac
    // moves as one block up to a point of drift between neighbours.
    const Size translation{g.x - l.x, g.y - l.y};
    const auto [entry, first] = translations.try_emplace(s.device, translation);
    if (!first) {
      if (!withinPoint(entry->second.width, translation.width) ||
          !withinPoint(entry->second.height, translation.height)) {
        return std::nullopt;
      }
      entry->second = translation;
    }
    placed.push_back(s);
    placed.back().frame = g;
  }

  if (anyOverlap(placed) || !allReach(placed, sourceDevice)) return std::nullopt;
  return placed;
}

// A helper Mac with runtime frames: exactly its own displays, each with its
// local size to within 0.01 point.
bool matchesRuntimeFrames(const Snapshot& helper, const std::set<std::string>& runtimeUUIDs,
                          const std::map<std::string, const Screen*>& runtimeByID) {
  std::set<std::string> localUUIDs;
  for (const auto& l : helper.localScreens) localUUIDs.insert(l.uuid);
  if (localUUIDs != runtimeUUIDs) return false;
  for (const auto& l : helper.localScreens) {
    const auto found = runtimeByID.find(l.id());
    if (found == runtimeByID.end()) return false;
    const Frame& f = found->second->frame;
    if (!(std::abs(f.width - l.localFrame.width) < 0.01 && std::abs(f.height - l.localFrame.height) < 0.01)) {
      return false;
    }
  }
  return true;
}

// A helper Mac without runtime frames must be absent from the runtime
// arrangement in every respect; otherwise the frames miss a Mac that is there.
bool absentFromRuntime(const std::string& device, const Snapshot& helper, const Snapshot& source,
                       const std::set<std::string>& linked) {
  return device != source.deviceID && reportsEmptyRuntime(helper) && linked.count(device) == 0;
}

}  // namespace

std::optional<std::vector<Screen>> transitionGeometry(const std::vector<Screen>& screens, const Snapshot& source) {
  return place(screens, source.globalScreens, source.deviceID);
}

std::optional<std::vector<Screen>> validatedRuntimeGeometry(const Snapshot& source,
                                                            const std::vector<Snapshot>& helpers) {
  std::vector<const Snapshot*> views;
  views.reserve(helpers.size());
  for (const auto& h : helpers) views.push_back(&h);
  return validatedRuntimeGeometry(source, views);
}

std::optional<std::vector<Screen>> validatedRuntimeGeometry(const Snapshot& source,
                                                            const std::vector<const Snapshot*>& helpers) {
  if (!source.runtimeFrames || source.runtimeFrames->empty()) return std::nullopt;
  const std::vector<Screen>& runtime = *source.runtimeFrames;

  std::map<std::string, const Screen*> runtimeByID;
  std::map<std::string, std::set<std::string>> runtimeUUIDsByDevice;
  for (const auto& f : runtime) {
    if (!runtimeByID.emplace(f.id(), &f).second) return std::nullopt;
    runtimeUUIDsByDevice[f.device].insert(f.uuid);
  }

  std::map<std::string, const Snapshot*> helperByDevice;
  for (const Snapshot* h : helpers) helperByDevice[h->deviceID] = h;
  const std::set<std::string> linked = runtimeLinkedDevices(helpers);

  std::set<std::string> validated;
  for (const auto& [device, helper] : helperByDevice) {
    const auto uuids = runtimeUUIDsByDevice.find(device);
    if (uuids != runtimeUUIDsByDevice.end()) {
      if (!matchesRuntimeFrames(*helper, uuids->second, runtimeByID)) return std::nullopt;
      validated.insert(device);
    } else if (!absentFromRuntime(device, *helper, source, linked)) {
      return std::nullopt;
    }
  }

  // Helper Macs contribute their own screen records; Macs without a helper
  // (as a rule the source's own displays) the runtime records themselves.
  std::vector<Screen> input;
  for (const Snapshot* h : helpers) {
    if (validated.count(h->deviceID) != 0) input.insert(input.end(), h->localScreens.begin(), h->localScreens.end());
  }
  for (const auto& f : runtime) {
    if (helperByDevice.count(f.device) == 0) input.push_back(f);
  }
  return place(input, runtime, source.deviceID);
}

}  // namespace tw::WorldLayout
