#include "remote/control/control_publication_plan.hpp"

namespace tw {

std::set<std::string> ControlPublicationPlan::expectedDisplayUUIDs() const {
  std::set<std::string> uuids;
  for (const auto& screen : screens) uuids.insert(screen.displayUUID);
  return uuids;
}

std::set<std::string> ControlPublicationPlan::expectedScreenIDs() const {
  std::set<std::string> ids;
  for (const auto& screen : screens) ids.insert(screen.screenID);
  return ids;
}

const std::set<std::string_view>& ControlPublicationPlan::nativeActions() {
  static const std::set<std::string_view> actions = {"setDisplay", "setRotation", "setAgentMode"};
  return actions;
}

const std::set<std::string_view>& ControlPublicationPlan::directGeometryActions() {
  static const std::set<std::string_view> actions = {"setLayout", "setTextSize", "setIndividualSize"};
  return actions;
}

const std::set<std::string_view>& ControlPublicationPlan::geometryActions() {
  static const std::set<std::string_view> actions = [] {
    std::set<std::string_view> all = nativeActions();
    all.insert(directGeometryActions().begin(), directGeometryActions().end());
    return all;
  }();
  return actions;
}

const std::set<std::string_view>& ControlPublicationPlan::geometryEffects() {
  static const std::set<std::string_view> groups = {"layout", "size", "inventory"};
  return groups;
}

ControlPublicationPlan ControlPublicationPlan::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "action"),
          json::required<std::string>(j, "branch"),
          json::required<std::string>(j, "ownerID"),
          json::required<std::vector<ControlPublicationScreen>>(j, "screens"),
          json::required<std::vector<std::string>>(j, "requiredReads"),
          json::required<std::vector<std::string>>(j, "requiredPublications"),
          json::required<std::string>(j, "commandDigest"),
          json::required<std::vector<std::string>>(j, "targetDisplayUUIDs"),
          json::optional<ControlWorkPublicationBinding>(j, "work")};
}

json::Json ControlPublicationPlan::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "action", action);
  json::put(j, "branch", branch);
  json::put(j, "ownerID", ownerID);
  json::put(j, "screens", screens);
  json::put(j, "requiredReads", requiredReads);
  json::put(j, "requiredPublications", requiredPublications);
  json::put(j, "commandDigest", commandDigest);
  json::put(j, "targetDisplayUUIDs", targetDisplayUUIDs);
  json::put(j, "work", work);
  return j;
}

}  // namespace tw
