#include "rpc/rpc_request.hpp"

namespace tw {
namespace {
using Links = std::vector<std::vector<Endpoint>>;
}  // namespace

RPCRequest RPCRequest::fromJson(const json::Json& j) {
  RPCRequest r;
  r.operation = json::required<std::string>(j, "operation");
  r.origins = json::optional<std::vector<Origin>>(j, "origins");
  r.links = json::optional<Links>(j, "links");
  r.plannedLinks = json::optional<Links>(j, "plannedLinks");
  r.token = json::optional<std::string>(j, "token");
  r.deskEdit = json::optional<DeskEdit>(j, "deskEdit");
  r.settingsChanges = json::optional<std::vector<DisplaySettingsChange>>(j, "settingsChanges");
  r.settingsCommitImmediately = json::optional<bool>(j, "settingsCommitImmediately");
  r.expectedSettings = json::optional<std::map<std::string, std::string>>(j, "expectedSettings");
  r.protocolVersion = json::optional<int64_t>(j, "protocolVersion");
  r.expectedOrigins = json::optional<std::vector<Origin>>(j, "expectedOrigins");
  r.macPowerChange = json::optional<MacPowerChange>(j, "macPowerChange");
  r.rotationChange = json::optional<DisplayRotationChange>(j, "rotationChange");
  r.expectedRotation = json::optional<DisplayRotationSnapshot>(j, "expectedRotation");
  r.shortcuts = json::optional<ShortcutSettings>(j, "shortcuts");
  return r;
}

json::Json RPCRequest::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "operation", operation);
  json::put(j, "origins", origins);
  json::put(j, "links", links);
  json::put(j, "plannedLinks", plannedLinks);
  json::put(j, "token", token);
  json::put(j, "deskEdit", deskEdit);
  json::put(j, "settingsChanges", settingsChanges);
  json::put(j, "settingsCommitImmediately", settingsCommitImmediately);
  json::put(j, "expectedSettings", expectedSettings);
  json::put(j, "protocolVersion", protocolVersion);
  json::put(j, "expectedOrigins", expectedOrigins);
  json::put(j, "macPowerChange", macPowerChange);
  json::put(j, "rotationChange", rotationChange);
  json::put(j, "expectedRotation", expectedRotation);
  json::put(j, "shortcuts", shortcuts);
  return j;
}

}  // namespace tw
