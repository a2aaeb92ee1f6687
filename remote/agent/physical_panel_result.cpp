#include "remote/agent/physical_panel_result.hpp"

namespace tw {

PhysicalPanelWorkState PhysicalPanelWorkState::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "uuid"), json::required<std::string>(j, "fingerprint")};
}

json::Json PhysicalPanelWorkState::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "uuid", uuid);
  json::put(j, "fingerprint", fingerprint);
  return j;
}

PhysicalPanelResult PhysicalPanelResult::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "state"), json::required<std::vector<std::string>>(j, "panels"),
          json::required<std::vector<std::string>>(j, "recoveryFailures"), json::optional<std::string>(j, "reason")};
}

json::Json PhysicalPanelResult::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "state", state);
  json::put(j, "panels", panels);
  json::put(j, "recoveryFailures", recoveryFailures);
  json::put(j, "reason", reason);
  return j;
}

}  // namespace tw
