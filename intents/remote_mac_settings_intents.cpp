#include "intents/remote_mac_settings_intents.hpp"

#include "intents/intent_parameters.hpp"
#include "intents/intent_perform.hpp"

namespace tw {
namespace {

using namespace intent_parameters;

IntentType settingIntent(std::string type, std::string title, std::vector<IntentParameter> parameters, std::string tool,
                         std::function<nlohmann::json(const IntentValues&)> arguments) {
  return {std::move(type), std::move(title), std::nullopt, false, AuthenticationPolicy::requiresAuthentication,
          std::move(parameters), performWith(std::move(tool), std::move(arguments))};
}

}  // namespace

std::vector<IntentType> remoteMacSettingsIntents() {
  const IntentParameter displayID = text("displayID", "Display ID");
  const IntentParameter revision = text("revision", "Observed Revision");
  const IntentParameter operationID = text("operationID", "Operation ID");
  const IntentParameter source = choice("source", "Power Source", "RemoteMacPowerSource");
  std::vector<IntentType> intents;

  intents.push_back(settingIntent(
      "RemoteMacDisplayModeIntent", "Set Remote Mac Display Mode",
      {displayID, revision, text("mode", "Supported Mode"), operationID}, "twk_display_configure",
      [](const IntentValues& v) {
        return nlohmann::json{{"operationId", v.at("operationID")}, {"displayId", v.at("displayID")},
                              {"expectedRevision", v.at("revision")}, {"setting", "mode"}, {"value", v.at("mode")}};
      }));

  IntentParameter mirrorSource = text("mirrorSourceID", "Mirror Source ID");
  mirrorSource.optional = true;
  intents.push_back(settingIntent(
      "RemoteMacDisplayRoleIntent", "Set Remote Mac Display Role",
      {displayID, revision, choice("role", "Role", "RemoteMacDisplayRole"), mirrorSource, operationID},
      "twk_display_role", [](const IntentValues& v) {
        nlohmann::json arguments{{"operationId", v.at("operationID")}, {"displayId", v.at("displayID")},
                                 {"expectedRevision", v.at("revision")}, {"role", v.at("role")}};
        // Sent whenever given, whatever the role: the endpoint decides.
        if (v.contains("mirrorSourceID")) arguments["mirrorSourceId"] = v.at("mirrorSourceID");
        return arguments;
      }));

  const IntentParameter expected{"expected", "Observed Level (0 to 1)", ValueType::decimal, "", false,
                                 std::nullopt, ControlStyle::stepper};
  const IntentParameter desired{"desired", "Desired Level (0 to 1)", ValueType::decimal, "", false,
                                std::nullopt, ControlStyle::stepper};
  intents.push_back(settingIntent(
      "RemoteMacSetMonitorIntent", "Set Remote Mac Monitor Control",
      {displayID, choice("field", "Control", "RemoteMacMonitorField"), expected, desired, operationID},
      "twk_monitor_configure", [](const IntentValues& v) {
        return nlohmann::json{{"operationId", v.at("operationID")}, {"displayId", v.at("displayID")},
                              {"field", v.at("field")}, {"expected", v.at("expected")},
                              {"desired", v.at("desired")}};
      }));

  const IntentParameter seconds{"seconds", "Seconds (0 Disables)", ValueType::integer, "", false, 300,
                                ControlStyle::stepper};
  intents.push_back(settingIntent(
      "RemoteMacSetPowerTimerIntent", "Set Remote Mac Power Timer",
      {source, choice("timer", "Timer", "RemoteMacPowerTimer"), revision, seconds, operationID},
      "twk_power_configure", [](const IntentValues& v) {
        // 0 disables the timer: the key stays, with null; a missing key would
        // mean something else to the endpoint.
        const nlohmann::json& value = v.at("seconds");
        return nlohmann::json{{"operationId", v.at("operationID")}, {"expectedRevision", v.at("revision")},
                              {"source", v.at("source")}, {"setting", v.at("timer")},
                              {"seconds", value == 0 ? nlohmann::json(nullptr) : value}};
      }));

  intents.push_back(settingIntent(
      "RemoteMacKeepWorkingIntent", "Set Remote Mac Keep Working",
      {source, revision, IntentParameter{"enabled", "Keep Working", ValueType::boolean}, operationID},
      "twk_power_configure", [](const IntentValues& v) {
        return nlohmann::json{{"operationId", v.at("operationID")}, {"expectedRevision", v.at("revision")},
                              {"source", v.at("source")}, {"setting", "keepWorking"}, {"enabled", v.at("enabled")}};
      }));
  return intents;
}

std::vector<IntentEnumeration> remoteMacSettingsEnumerations() {
  return {
      {"RemoteMacPowerSource", "Power Source", {{"ac", "Power Adapter"}, {"battery", "Battery"}, {"ups", "UPS"}}},
      {"RemoteMacPowerTimer", "Power Timer", {{"screenSaver", "Screen Saver"}, {"displayOff", "Display Sleep"}}},
      {"RemoteMacDisplayRole", "Display Role", {{"main", "Main"}, {"extended", "Extended"}, {"mirror", "Mirror"}}},
      {"RemoteMacMonitorField", "Monitor Control", {{"brightness", "Brightness"}, {"volume", "Volume"}}},
  };
}

}  // namespace tw
