#include "contracts/display_settings_change.hpp"

#include "base/canonical_text.hpp"

namespace tw {

bool operator==(const DisplaySettingsChange& a, const DisplaySettingsChange& b) {
  return canonicallyEqual(a.displayUUID, b.displayUUID) && a.modeID == b.modeID &&
         canonicallyEqualOptional(a.modeKey, b.modeKey) && canonicallyEqualOptional(a.role, b.role) &&
         canonicallyEqualOptional(a.mirrorSourceUUID, b.mirrorSourceUUID);
}

DisplaySettingsChange DisplaySettingsChange::fromJson(const json::Json& j) {
  DisplaySettingsChange c;
  c.displayUUID = json::required<std::string>(j, "displayUUID");
  c.modeID = json::optional<uint32_t>(j, "modeID");
  c.modeKey = json::optional<std::string>(j, "modeKey");
  c.role = json::optional<std::string>(j, "role");
  c.mirrorSourceUUID = json::optional<std::string>(j, "mirrorSourceUUID");
  return c;
}

json::Json DisplaySettingsChange::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "displayUUID", displayUUID);
  json::put(j, "modeID", modeID);
  json::put(j, "modeKey", modeKey);
  json::put(j, "role", role);
  json::put(j, "mirrorSourceUUID", mirrorSourceUUID);
  return j;
}

}  // namespace tw
