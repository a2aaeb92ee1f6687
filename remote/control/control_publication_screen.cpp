#include "remote/control/control_publication_screen.hpp"

namespace tw {

ControlPublicationScreen ControlPublicationScreen::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "ownerID"), json::required<std::string>(j, "screenID"),
          json::required<std::string>(j, "displayUUID"), json::optional<uint32_t>(j, "displayID"),
          json::optional<int64_t>(j, "rotation")};
}

json::Json ControlPublicationScreen::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "ownerID", ownerID);
  json::put(j, "screenID", screenID);
  json::put(j, "displayUUID", displayUUID);
  json::put(j, "displayID", displayID);
  json::put(j, "rotation", rotation);
  return j;
}

}  // namespace tw
