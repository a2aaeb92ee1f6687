#include "contracts/mac_power_change.hpp"

namespace tw {

MacPowerValue MacPowerValue::fromJson(const json::Json& j) {
  return {json::optional<int64_t>(j, "seconds"), json::optional<bool>(j, "enabled")};
}

json::Json MacPowerValue::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "seconds", seconds);
  json::put(j, "enabled", enabled);
  return j;
}

MacPowerChange MacPowerChange::fromJson(const json::Json& j) {
  MacPowerChange c;
  c.machineID = json::required<std::string>(j, "machineID");
  c.field = json::required<MacPowerSetting>(j, "field");
  c.source = json::optional<std::string>(j, "source");
  c.expected = json::required<MacPowerValue>(j, "expected");
  c.desired = json::required<MacPowerValue>(j, "desired");
  c.expectedMirroringAutomaticAuthentication = json::optional<bool>(j, "expectedMirroringAutomaticAuthentication");
  c.disableMirroringAutomaticAuthentication = json::optional<bool>(j, "disableMirroringAutomaticAuthentication");
  return c;
}

json::Json MacPowerChange::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "machineID", machineID);
  json::put(j, "field", field);
  json::put(j, "source", source);
  json::put(j, "expected", expected);
  json::put(j, "desired", desired);
  json::put(j, "expectedMirroringAutomaticAuthentication", expectedMirroringAutomaticAuthentication);
  json::put(j, "disableMirroringAutomaticAuthentication", disableMirroringAutomaticAuthentication);
  return j;
}

}  // namespace tw
