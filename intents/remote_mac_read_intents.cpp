#include "intents/remote_mac_read_intents.hpp"

#include "intents/intent_perform.hpp"

namespace tw {
namespace {

IntentType parameterless(std::string type, std::string title, std::optional<std::string> description,
                         std::string tool) {
  return {std::move(type), std::move(title), std::move(description), false,
          AuthenticationPolicy::requiresAuthentication, {},
          performWith(std::move(tool), [](const IntentValues&) { return nlohmann::json::object(); })};
}

}  // namespace

std::vector<IntentType> remoteMacReadIntents() {
  std::vector<IntentType> intents;
  intents.push_back(parameterless("RemoteMacStatusIntent", "Read Remote Mac Status",
                                  "Explicitly read minimal live status of the paired Mac using a short-lived grant. "
                                  "Never run as a background probe.",
                                  "twk_status"));
  intents.push_back(parameterless("RemoteMacCapabilitiesIntent", "Inspect Remote Mac Capabilities",
                                  "Read capabilities and console state with separately approved control.read.",
                                  "twk_capabilities"));
  intents.push_back(parameterless("RemoteMacDisplaysIntent", "Read Remote Mac Displays", std::nullopt, "twk_displays"));
  intents.push_back(parameterless("RemoteMacPowerIntent", "Read Remote Mac Power Settings", std::nullopt, "twk_power"));

  IntentType modes = parameterless("RemoteMacDisplayModesIntent", "Read Remote Mac Display Modes", std::nullopt,
                                   "twk_display_modes");
  modes.parameters = {
      {"displayID", "Display ID", ValueType::text},
      {"offset", "Offset", ValueType::integer, "", false, 0, ControlStyle::stepper},
      {"limit", "Limit", ValueType::integer, "", false, 64, ControlStyle::stepper},
  };
  // Sent as the parameters hold them: the endpoint judges a negative offset
  // or a limit past its page size.
  modes.perform = performWith("twk_display_modes", [](const IntentValues& values) {
    return nlohmann::json{
        {"displayId", values.at("displayID")}, {"offset", values.at("offset")}, {"limit", values.at("limit")}};
  });
  intents.push_back(std::move(modes));

  intents.push_back(
      parameterless("RemoteMacMonitorsIntent", "Read Remote Mac Monitor Controls", std::nullopt, "twk_monitors"));
  intents.push_back(
      parameterless("RemoteMacRotationIntent", "Read Remote Mac Screen Rotation", std::nullopt, "twk_rotation"));
  intents.push_back(parameterless("RemoteMacShortcutSettingsIntent", "Read Remote Mac Shortcut Settings",
                                  std::nullopt, "twk_shortcuts"));
  intents.push_back(parameterless("RemoteMacDisplayNamesIntent", "Read Remote Mac Display Names", std::nullopt,
                                  "twk_display_names"));
  intents.push_back(
      parameterless("RemoteMacLayoutIntent", "Read Remote Mac Display Arrangement", std::nullopt, "twk_layout"));
  intents.push_back(
      parameterless("RemoteMacTextSizeIntent", "Read Remote Mac Physical Size Steps", std::nullopt, "twk_text_size"));
  return intents;
}

}  // namespace tw
