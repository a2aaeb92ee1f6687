#include "remote/control/control_work_publication_identity.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include "base/uuid_text.hpp"
#include "remote/control/remote_work_display_configuration.hpp"
#include "remote/protocol/remote_bytes.hpp"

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

Expected<void, RemoteError> ControlWorkPublicationIdentity::validate() const {
  for (const std::string* id : {&hostID, &workProfileDigest, &panelProfileDigest})
    if (auto decoded = RemoteBytes::decode(*id, 32); !decoded) return Unexpected{decoded.error()};

  const auto storage = [] { return Unexpected{RemoteFailure::storage}; };
  const auto isUuid = [](const std::string& text) { return isUuidText(text, UuidCase::either); };

  if (!isUuid(configurationIdentity)) return storage();
  const auto hardware = RemoteWorkDisplayConfiguration{configurationIdentity}.hardwareIdentity();
  if (hardware != RemoteWorkDisplayHardwareIdentity{vendor, product, serial}) return storage();
  std::set<std::string> parsed;
  for (const auto& uuid : physicalDisplayUUIDs) {
    auto upper = upperCaseUuid(uuid);
    if (!upper || !parsed.insert(*upper).second) return storage();
  }
  // `parsed` holds every physical display in one letter case.
  if (auto work = upperCaseUuid(expectedWorkUUID); work && parsed.contains(*work)) return storage();
  if (!isUuid(machineID)) return storage();
  if (consoleSessionID.empty() || consoleSessionID.size() > 512) return storage();
  if (!isUuid(qualificationRevision)) return storage();
  if (vendor == 0 || product == 0 || serial == 0) return storage();
  if (!RemoteWorkDisplayConfiguration{configurationIdentity, width, height}.valid()) return storage();
  if (!isUuid(expectedWorkUUID)) return storage();
  if (physicalDisplayUUIDs.empty() || physicalDisplayUUIDs.size() > 64) return storage();
  if (std::adjacent_find(physicalDisplayUUIDs.begin(), physicalDisplayUUIDs.end(), std::greater_equal<>()) !=
      physicalDisplayUUIDs.end())
    return storage();
  if (std::find(physicalDisplayUUIDs.begin(), physicalDisplayUUIDs.end(), expectedWorkUUID) !=
      physicalDisplayUUIDs.end())
    return storage();
  return {};
}

}  // namespace tw
