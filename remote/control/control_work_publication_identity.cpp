#include "remote/control/control_work_publication_identity.hpp"

namespace tw {

ControlWorkPublicationIdentity ControlWorkPublicationIdentity::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "hostID"),
          json::required<std::string>(j, "machineID"),
          json::required<uint32_t>(j, "userID"),
          json::required<std::string>(j, "consoleSessionID"),
          json::required<uint32_t>(j, "consoleAuditID"),
          json::required<std::string>(j, "qualificationRevision"),
          json::required<std::string>(j, "workProfileDigest"),
          json::required<std::string>(j, "panelProfileDigest"),
          json::required<std::string>(j, "configurationIdentity"),
          json::required<uint32_t>(j, "vendor"),
          json::required<uint32_t>(j, "product"),
          json::required<uint32_t>(j, "serial"),
          json::required<uint32_t>(j, "width"),
          json::required<uint32_t>(j, "height"),
          json::required<std::string>(j, "expectedWorkUUID"),
          json::required<std::vector<std::string>>(j, "physicalDisplayUUIDs")};
}

json::Json ControlWorkPublicationIdentity::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "hostID", hostID);
  json::put(j, "machineID", machineID);
  json::put(j, "userID", userID);
  json::put(j, "consoleSessionID", consoleSessionID);
  json::put(j, "consoleAuditID", consoleAuditID);
  json::put(j, "qualificationRevision", qualificationRevision);
  json::put(j, "workProfileDigest", workProfileDigest);
  json::put(j, "panelProfileDigest", panelProfileDigest);
  json::put(j, "configurationIdentity", configurationIdentity);
  json::put(j, "vendor", vendor);
  json::put(j, "product", product);
  json::put(j, "serial", serial);
  json::put(j, "width", width);
  json::put(j, "height", height);
  json::put(j, "expectedWorkUUID", expectedWorkUUID);
  json::put(j, "physicalDisplayUUIDs", physicalDisplayUUIDs);
  return j;
}

}  // namespace tw
