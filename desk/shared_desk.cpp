#include "desk/shared_desk.hpp"

namespace tw {

SharedDesk SharedDesk::fromJson(const json::Json& j, DateForm form) {
  SharedDesk d;
  d.deviceID = json::required<std::string>(j, "deviceID");
  d.revision = json::required<std::string>(j, "revision");
  d.profile = json::optional<Profile>(j, "profile", form);
  d.records = json::required<std::vector<Screen>>(j, "records");
  d.metadata = json::required<DisplayMetadataCatalog>(j, "metadata");
  d.identities = json::required<DisplayIdentityCatalog>(j, "identities");
  d.capabilities = json::optional<std::vector<std::string>>(j, "capabilities");
  d.layoutRestoreID = json::optional<std::string>(j, "layoutRestoreID");
  return d;
}

json::Json SharedDesk::toJson(DateForm form) const {
  json::Json j = json::Json::object();
  json::put(j, "deviceID", deviceID);
  json::put(j, "revision", revision);
  json::put(j, "profile", profile, form);
  json::put(j, "records", records);
  json::put(j, "metadata", metadata);
  json::put(j, "identities", identities);
  json::put(j, "capabilities", capabilities);
  json::put(j, "layoutRestoreID", layoutRestoreID);
  return j;
}

}  // namespace tw
