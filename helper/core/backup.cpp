#include "helper/core/backup.hpp"

namespace tw {

Backup Backup::fromJson(const json::Json& j) {
  Backup record;
  record.operation = json::required<std::string>(j, "operation");
  record.origins = json::optional<std::vector<Origin>>(j, "origins");
  record.links = json::optional<UCLinks>(j, "links");
  record.createdAt = json::required<Date>(j, "createdAt", DateForm::referenceSeconds);
  record.appliedOrigins = json::optional<std::vector<Origin>>(j, "appliedOrigins");
  record.appliedLinks = json::optional<UCLinks>(j, "appliedLinks");
  record.token = json::optional<std::string>(j, "token");
  record.receiverID = json::optional<std::string>(j, "receiverID");
  record.plannedOrigins = json::optional<std::vector<Origin>>(j, "plannedOrigins");
  record.plannedLinks = json::optional<UCLinks>(j, "plannedLinks");
  return record;
}

json::Json Backup::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "operation", operation);
  json::put(j, "origins", origins);
  json::put(j, "links", links);
  j["createdAt"] = json::encodeDate(createdAt, DateForm::referenceSeconds);
  json::put(j, "appliedOrigins", appliedOrigins);
  json::put(j, "appliedLinks", appliedLinks);
  json::put(j, "token", token);
  json::put(j, "receiverID", receiverID);
  json::put(j, "plannedOrigins", plannedOrigins);
  json::put(j, "plannedLinks", plannedLinks);
  return j;
}

}  // namespace tw
