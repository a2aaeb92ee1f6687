#include "rpc/rpc_response.hpp"

namespace tw {

RPCResponse RPCResponse::fromJson(const json::Json& j, DateForm form) {
  RPCResponse r;
  r.ok = json::required<bool>(j, "ok");
  r.error = json::optional<std::string>(j, "error");
  r.snapshot = json::optional<Snapshot>(j, "snapshot", form);
  r.token = json::optional<std::string>(j, "token");
  r.details = json::optional<std::string>(j, "details");
  r.desk = json::optional<SharedDesk>(j, "desk", form);
  r.deskJob = json::optional<DeskJob>(j, "deskJob", form);
  r.settings = json::optional<std::vector<DisplaySettingsInventory>>(j, "settings");
  r.previewExpiresAt = json::optional<Date>(j, "previewExpiresAt", form);
  r.settingsCommitted = json::optional<bool>(j, "settingsCommitted");
  r.capabilities = json::optional<std::vector<std::string>>(j, "capabilities");
  r.observationStamp = json::optional<HostObservationStamp>(j, "observationStamp");
  r.macPower = json::optional<MacPowerSnapshot>(j, "macPower", form);
  r.rotation = json::optional<DisplayRotationSnapshot>(j, "rotation");
  r.shortcuts = json::optional<ShortcutSettings>(j, "shortcuts");
  return r;
}

json::Json RPCResponse::toJson(DateForm form) const {
  json::Json j = json::Json::object();
  json::put(j, "ok", ok);
  json::put(j, "error", error);
  json::put(j, "snapshot", snapshot, form);
  json::put(j, "token", token);
  json::put(j, "details", details);
  json::put(j, "desk", desk, form);
  json::put(j, "deskJob", deskJob, form);
  json::put(j, "settings", settings);
  json::put(j, "previewExpiresAt", previewExpiresAt, form);
  json::put(j, "settingsCommitted", settingsCommitted);
  json::put(j, "capabilities", capabilities);
  json::put(j, "observationStamp", observationStamp);
  json::put(j, "macPower", macPower, form);
  json::put(j, "rotation", rotation);
  json::put(j, "shortcuts", shortcuts);
  return j;
}

}  // namespace tw
