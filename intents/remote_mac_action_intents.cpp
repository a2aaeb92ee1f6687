#include "intents/remote_mac_action_intents.hpp"

#include "intents/intent_perform.hpp"

namespace tw {
namespace {

IntentType operationOnly(std::string type, std::string title, std::optional<std::string> description,
                         std::string tool) {
  return {std::move(type), std::move(title), std::move(description), false,
          AuthenticationPolicy::requiresAuthentication, {},
          performWith(std::move(tool),
                      [](const IntentValues&) { return nlohmann::json{{"operationId", newOperationID()}}; })};
}

}  // namespace

std::vector<IntentType> remoteMacActionIntents() {
  std::vector<IntentType> intents;
  intents.push_back(operationOnly("RemoteMacLockIntent", "Lock Remote Mac", std::nullopt, "twk_lock"));
  intents.push_back(operationOnly("RemoteMacUnlockRequestIntent", "Request Remote Mac Authentication",
                                  "Reports unsupported where the operating system offers no protected remote "
                                  "authentication request. Never bypasses the Mac lock.",
                                  "twk_unlock_request"));
  intents.push_back(operationOnly("RemoteMacDismissNotificationsIntent", "Dismiss Remote Mac Notifications",
                                  std::nullopt, "twk_notifications_dismiss"));

  IntentType agentMode = operationOnly(
      "RemoteMacAgentModeIntent", "Set Remote Mac Monitor-Sleep Work Mode",
      "Uses an already authenticated console and shares its GUI and keyboard focus. Does not unlock the Mac or "
      "create an isolated agent session. People at the Mac can wake its monitors.",
      "twk_agent_mode");
  agentMode.parameters = {
      {"enabled", "Enabled", ValueType::boolean},
      {"seconds", "Maximum Seconds", ValueType::integer, "", false, 60, ControlStyle::stepper,
       std::pair<int64_t, int64_t>{1, 300}},
  };
  // The lease goes out only with the mode switched on; the range is the
  // editor's, and the value is sent as it stands.
  agentMode.perform = performWith("twk_agent_mode", [](const IntentValues& values) {
    nlohmann::json arguments{{"operationId", newOperationID()}, {"enabled", values.at("enabled")}};
    if (values.at("enabled") == true) arguments["leaseSeconds"] = values.at("seconds");
    return arguments;
  });
  intents.push_back(std::move(agentMode));
  return intents;
}

}  // namespace tw
