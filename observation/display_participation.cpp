#include "observation/display_participation.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/text_order.hpp"

namespace tw::DisplayParticipation {
namespace {

using Link = std::vector<Endpoint>;

// The virtual displays found in the participating snapshots and everything
// that belongs to them.
class VirtualDisplays {
 public:
  explicit VirtualDisplays(const std::map<std::string, Snapshot*>& snapshots) {
    for (const auto& [device, s] : snapshots) {
      for (const auto& screen : s->localScreens) {
        // Only a Mac's own, served and connected display counts: a stale or
        // foreign report of a virtual display must not hide a real one.
        if (screen.device == s->deviceID && screen.helperAvailable && screen.isConnected() &&
            screen.isVirtual == true) {
          screenIDs_.insert(screen.id());
        }
      }
    }
    for (const auto& [device, s] : snapshots) {
      const auto& local = s->localScreens;
      if (!local.empty() && std::all_of(local.begin(), local.end(), [&](const Screen& screen) {
            return screenIDs_.count(screen.id()) != 0;
          })) {
        virtualOnlyMacs_.insert(device);
      }
    }
  }

  bool none() const { return screenIDs_.empty(); }

  bool virtualOnly(const std::string& device) const { return virtualOnlyMacs_.count(device) != 0; }

  bool owns(const std::string& device, const std::string& display) const {
    return virtualOnly(device) || screenIDs_.count(device + "/" + display) != 0;
  }

  void clean(Snapshot& s) const {
    auto screens = [&](std::vector<Screen>& list) {
      std::erase_if(list, [&](const Screen& screen) { return owns(screen.device, screen.uuid); });
    };
    // An empty link touches nothing and stays.
    auto links = [&](std::vector<Link>& list) {
      std::erase_if(list, [&](const Link& link) {
        return std::any_of(link.begin(), link.end(), [&](const Endpoint& e) { return owns(e.device, e.display); });
      });
    };
    screens(s.localScreens);
    screens(s.globalScreens);
    if (s.runtimeFrames) screens(*s.runtimeFrames);
    links(s.links);
    if (s.runtimeLinks) links(*s.runtimeLinks);
    if (s.runtimeCandidateLinks) links(*s.runtimeCandidateLinks);
    if (s.runtimeRegions) {
      std::erase_if(*s.runtimeRegions, [&](const LiveEdgeRegion& r) { return owns(r.id.device, r.id.display); });
    }
    if (s.liveDeviceIDs) std::erase_if(*s.liveDeviceIDs, [&](const std::string& d) { return virtualOnly(d); });
  }

 private:
  std::set<std::string> screenIDs_;
  std::set<std::string> virtualOnlyMacs_;
};

}  // namespace

Context context(Snapshot source, std::vector<Snapshot> helpers) {
  // One snapshot per Mac: a later helper replaces an earlier one of its
  // device, and the source replaces any helper of its own device. Decided on
  // views first, so that the common case copies nothing.
  std::map<std::string, Snapshot*> views;
  for (auto& h : helpers) views[h.deviceID] = &h;
  views[source.deviceID] = &source;
  const VirtualDisplays virtualDisplays(views);
  if (virtualDisplays.none()) return {std::move(source), std::move(helpers)};

  const std::string sourceDevice = source.deviceID;
  std::map<std::string, Snapshot> collected;
  for (const auto& [device, s] : views) collected.emplace(device, std::move(*s));
  for (auto& [device, s] : collected) virtualDisplays.clean(s);

  Context result;
  for (auto& [device, s] : collected) {
    if (virtualDisplays.virtualOnly(device)) continue;
    // The source's cleaned snapshot is needed twice: as a helper and as the source.
    if (device == sourceDevice) {
      result.helpers.push_back(s);
    } else {
      result.helpers.push_back(std::move(s));
    }
  }
  stableSortByText(result.helpers, [](const Snapshot& s) { return s.deviceID; });

  result.source = std::move(collected.at(sourceDevice));
  if (virtualDisplays.virtualOnly(sourceDevice)) {
    const auto first = std::find_if(result.helpers.begin(), result.helpers.end(),
                                    [](const Snapshot& s) { return !s.localScreens.empty(); });
    if (first != result.helpers.end()) result.source = *first;
  }
  return result;
}

}  // namespace tw::DisplayParticipation
