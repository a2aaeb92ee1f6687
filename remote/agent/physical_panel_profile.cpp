#include "remote/agent/physical_panel_profile.hpp"

namespace tw::RemotePhysicalPanelProvider {

LocalProfile LocalProfile::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "revision"),
          json::required<bool>(j, "enabled"),
          json::required<uint32_t>(j, "userID"),
          json::required<std::string>(j, "workDisplayUUID"),
          json::required<std::vector<PhysicalPanelChoice>>(j, "panels"),
          json::optional<std::string>(j, "hostID"),
          json::optional<std::string>(j, "machineID"),
          json::optional<std::string>(j, "osBuild"),
          json::optional<std::map<std::string, std::string>>(j, "panelIdentities")};
}

json::Json LocalProfile::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "revision", revision);
  json::put(j, "enabled", enabled);
  json::put(j, "userID", userID);
  json::put(j, "workDisplayUUID", workDisplayUUID);
  json::put(j, "panels", panels);
  json::put(j, "hostID", hostID);
  json::put(j, "machineID", machineID);
  json::put(j, "osBuild", osBuild);
  json::put(j, "panelIdentities", panelIdentities);
  return j;
}

Qualification Qualification::fromJson(const json::Json& j) {
  return {json::required<LocalProfile>(j, "profile"), json::required<std::string>(j, "sessionID"),
          json::required<std::string>(j, "epoch"), json::required<uint32_t>(j, "auditID"),
          json::required<double>(j, "expiresAt")};
}

json::Json Qualification::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "profile", profile);
  json::put(j, "sessionID", sessionID);
  json::put(j, "epoch", epoch);
  json::put(j, "auditID", auditID);
  json::put(j, "expiresAt", expiresAt);
  return j;
}

}  // namespace tw::RemotePhysicalPanelProvider
