#include "observation/host_observation_stamp.hpp"

namespace tw {

HostObservationStamp HostObservationStamp::fromJson(const json::Json& j) {
  HostObservationStamp s;
  s.session = json::required<std::string>(j, "session");
  s.settings = json::required<std::string>(j, "settings");
  s.geometry = json::optional<std::string>(j, "geometry");
  s.desk = json::required<std::string>(j, "desk");
  s.shortcuts = json::optional<std::string>(j, "shortcuts");
  s.shortcutsV2 = json::optional<std::string>(j, "shortcutsV2");
  s.shortcutsV3 = json::optional<std::string>(j, "shortcutsV3");
  s.layoutRestoreID = json::optional<std::string>(j, "layoutRestoreID");
  s.displaysAsleep = json::optional<bool>(j, "displaysAsleep");
  return s;
}

json::Json HostObservationStamp::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "session", session);
  json::put(j, "settings", settings);
  json::put(j, "geometry", geometry);
  json::put(j, "desk", desk);
  json::put(j, "shortcuts", shortcuts);
  json::put(j, "shortcutsV2", shortcutsV2);
  json::put(j, "shortcutsV3", shortcutsV3);
  json::put(j, "layoutRestoreID", layoutRestoreID);
  json::put(j, "displaysAsleep", displaysAsleep);
  return j;
}

}  // namespace tw
