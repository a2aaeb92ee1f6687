#include "monitors/monitor_control_state.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tw {
namespace {

bool finiteLevels(const MonitorControlState& row) {
  return std::isfinite(row.brightness) && (!row.volume || std::isfinite(*row.volume));
}

QuorvaneError unencodable() { return QuorvaneError("The monitor controls hold a value that JSON cannot carry."); }

}  // namespace

Expected<json::Json, QuorvaneError> monitorControlEntry(const MonitorControlState& row) {
  if (!finiteLevels(row)) return Unexpected{unencodable()};
  json::Json entry = json::Json::object();
  entry["id"] = row.id;
  entry["displayID"] = row.displayID;
  entry["name"] = row.name;
  entry["builtIn"] = row.builtIn;
  entry["brightness"] = row.brightness;
  entry["method"] = std::string(rawValue(row.method));
  entry["volume"] = row.volume ? json::Json(*row.volume) : json::Json(nullptr);
  return entry;
}

Expected<std::string, QuorvaneError> monitorControlsReport(const std::vector<MonitorControlState>& rows) {
  // nlohmann::json keeps its keys sorted, which is the report's key order.
  nlohmann::json report = nlohmann::json::array();
  for (const auto& row : rows) {
    if (!finiteLevels(row)) return Unexpected{unencodable()};
    report.push_back({{"name", row.name},
                      {"displayID", row.displayID},
                      {"brightness", row.brightness},
                      {"method", std::string(rawValue(row.method))},
                      {"volume", row.volume ? nlohmann::json(*row.volume) : nlohmann::json(nullptr)}});
  }
  return report.dump(2);
}

}  // namespace tw
