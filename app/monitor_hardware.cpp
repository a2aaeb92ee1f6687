#include "app/monitor_hardware.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tw {

std::string_view rawValue(MonitorBrightnessMethod method) {
  switch (method) {
    case MonitorBrightnessMethod::native: return "native";
    case MonitorBrightnessMethod::ddc: return "ddc";
    case MonitorBrightnessMethod::software: return "software";
    case MonitorBrightnessMethod::unavailable: break;
  }
  return "unavailable";
}

Expected<std::string, QuorvaneError> monitorControlsReport(const std::vector<MonitorControlState>& states) {
  // nlohmann::json keeps its keys sorted, which is the report's key order.
  nlohmann::json report = nlohmann::json::array();
  for (const auto& state : states) {
    if (!std::isfinite(state.brightness) || (state.volume && !std::isfinite(*state.volume))) {
      return Unexpected{QuorvaneError("The monitor controls hold a value that JSON cannot carry.")};
    }
    report.push_back({{"name", state.name},
                      {"displayID", state.displayID},
                      {"brightness", state.brightness},
                      {"method", std::string(rawValue(state.method))},
                      {"volume", state.volume ? nlohmann::json(*state.volume) : nlohmann::json(nullptr)}});
  }
  return report.dump(2);
}

}  // namespace tw
