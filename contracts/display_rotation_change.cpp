#include "contracts/display_rotation_change.hpp"

namespace tw {

DisplayRotationChange DisplayRotationChange::fromJson(const json::Json& j) {
  DisplayRotationChange c;
  c.action = json::required<DisplayRotationAction>(j, "action");
  c.displayUUID = json::optional<std::string>(j, "displayUUID");
  c.displayID = json::optional<uint32_t>(j, "displayID");
  c.degrees = json::optional<int64_t>(j, "degrees");
  c.machineID = json::optional<std::string>(j, "machineID");
  return c;
}

json::Json DisplayRotationChange::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "action", action);
  json::put(j, "displayUUID", displayUUID);
  json::put(j, "displayID", displayID);
  json::put(j, "degrees", degrees);
  json::put(j, "machineID", machineID);
  return j;
}

}  // namespace tw
