#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/date.hpp"
#include "base/json_coding.hpp"
#include "model/anchor.hpp"
#include "model/live_edge_region.hpp"
#include "model/screen.hpp"

namespace tw {

// One Mac's view, at one moment, of its own displays and of the cross-Mac
// arrangement. A link is a list of endpoints; the helper reads each link with
// two ends on opposite edges. The eight optional members are absent for an
// older helper, and readers treat that as "unknown", never as false or empty.
struct Snapshot {
  std::string version;
  std::string macName;
  std::string machineID;
  std::string deviceID;
  std::vector<Screen> localScreens;
  std::vector<Screen> globalScreens;
  std::vector<std::vector<Endpoint>> links;
  Date capturedAt;
  std::optional<std::vector<std::string>> liveDeviceIDs;
  std::optional<std::vector<std::vector<Endpoint>>> runtimeLinks;
  std::optional<bool> runtimeTopologyAvailable;
  std::optional<std::vector<LiveEdgeRegion>> runtimeRegions;
  std::optional<std::vector<Screen>> runtimeFrames;
  std::optional<bool> runtimeGeometryFallbackAllowed;
  std::optional<std::vector<std::vector<Endpoint>>> runtimeCandidateLinks;
  std::optional<bool> displaysAsleep;

  static Snapshot fromJson(const json::Json& j, DateForm form);
  json::Json toJson(DateForm form) const;
};

}  // namespace tw
