#include "model/snapshot.hpp"

namespace tw {

namespace {
using Links = std::vector<std::vector<Endpoint>>;
}  // namespace

Snapshot Snapshot::fromJson(const json::Json& j, DateForm form) {
  Snapshot s;
  s.version = json::required<std::string>(j, "version");
  s.macName = json::required<std::string>(j, "macName");
  s.machineID = json::required<std::string>(j, "machineID");
  s.deviceID = json::required<std::string>(j, "deviceID");
  s.localScreens = json::required<std::vector<Screen>>(j, "localScreens");
  s.globalScreens = json::required<std::vector<Screen>>(j, "globalScreens");
  s.links = json::required<Links>(j, "links");
  s.capturedAt = json::required<Date>(j, "capturedAt", form);
  s.liveDeviceIDs = json::optional<std::vector<std::string>>(j, "liveDeviceIDs");
  s.runtimeLinks = json::optional<Links>(j, "runtimeLinks");
  s.runtimeTopologyAvailable = json::optional<bool>(j, "runtimeTopologyAvailable");
  s.runtimeRegions = json::optional<std::vector<LiveEdgeRegion>>(j, "runtimeRegions");
  s.runtimeFrames = json::optional<std::vector<Screen>>(j, "runtimeFrames");
  s.runtimeGeometryFallbackAllowed = json::optional<bool>(j, "runtimeGeometryFallbackAllowed");
  s.runtimeCandidateLinks = json::optional<Links>(j, "runtimeCandidateLinks");
  s.displaysAsleep = json::optional<bool>(j, "displaysAsleep");
  return s;
}

json::Json Snapshot::toJson(DateForm form) const {
  json::Json j = json::Json::object();
  json::put(j, "version", version);
  json::put(j, "macName", macName);
  json::put(j, "machineID", machineID);
  json::put(j, "deviceID", deviceID);
  json::put(j, "localScreens", localScreens);
  json::put(j, "globalScreens", globalScreens);
  json::put(j, "links", links);
  json::put(j, "capturedAt", capturedAt, form);
  json::put(j, "liveDeviceIDs", liveDeviceIDs);
  json::put(j, "runtimeLinks", runtimeLinks);
  json::put(j, "runtimeTopologyAvailable", runtimeTopologyAvailable);
  json::put(j, "runtimeRegions", runtimeRegions);
  json::put(j, "runtimeFrames", runtimeFrames);
  json::put(j, "runtimeGeometryFallbackAllowed", runtimeGeometryFallbackAllowed);
  json::put(j, "runtimeCandidateLinks", runtimeCandidateLinks);
  json::put(j, "displaysAsleep", displaysAsleep);
  return j;
}

}  // namespace tw
