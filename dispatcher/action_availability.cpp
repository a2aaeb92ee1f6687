#include "dispatcher/action_availability.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include "dispatcher/remote_mac_settings_interface.hpp"
#include "platform/mac/services/tool.hpp"
#include "remote/agent/remote_agent_mode_controller.hpp"
#include "remote/control/control_publication_plan.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "remote/host/remote_command.hpp"

namespace tw {

namespace {

using Names = std::set<std::string_view>;

const Names kNoConsoleGUI = {"status",    "capabilities", "displays",        "displayModes",
                             "power",     "layout",       "displayNames",    "textSize",
                             "shortcuts", "rotation",     "monitorControls", "releaseCapture"};
const Names kPostedEvents = {"click", "scroll", "key", "text", "movePointer"};
const Names kCaptures = {"capture", "captureChunk"};
const Names kSecureInputRefused = {"click", "scroll", "key", "text", "movePointer", "capture", "captureChunk"};
const Names kGrantPublished = {"setDisplay", "setAgentMode"};
const Names kMonitors = {"monitorControls", "setMonitorControl"};
const Names kRotations = {"rotation", "setRotation"};
const Names kShortcuts = {"shortcuts", "setShortcuts"};
const Names kNames = {"displayNames", "setDisplayName"};

constexpr std::array<std::string_view, 3> kRotationToolPaths = {
    "/opt/homebrew/bin/displayplacer", "/usr/local/bin/displayplacer", "/opt/local/bin/displayplacer"};

bool publishesEveryGeometryEffect(const std::optional<ControlSharedGrant>& grant) {
  if (!grant) return false;
  for (const std::string_view effect : ControlPublicationPlan::geometryEffects()) {
    if (!grant->publications.contains(std::string(effect))) return false;
  }
  return true;
}

bool deskSettingsAction(const AvailabilitySources& sources, std::string_view action) {
  return kShortcuts.contains(action) || sources.settings->actions().contains(action);
}

// The reason `action` is unavailable now, none when it is available.
std::optional<std::string_view> reasonFor(std::string_view action, const RemoteExecutionContext& context,
                                          const AvailabilityFacts& facts, const AvailabilitySources& sources) {
  std::optional<std::string_view> reason;
  const auto fail = [&reason](std::string_view why) { reason = why; };
  if (!RemoteCommand::legacy().contains(action) && !context.controlsApproved) fail("permissionRequired");
  if (!kNoConsoleGUI.contains(action) && !facts.console.permitsGUI()) fail("authenticationRequired");
  if (kPostedEvents.contains(action) && !facts.postAccess) fail("permissionRequired");
  if (kCaptures.contains(action) && !facts.screenCapture) fail("permissionRequired");
  if (facts.secureInput && kSecureInputRefused.contains(action)) fail("authenticationRequired");
  if (kGrantPublished.contains(action)) {
    const bool granted = context.sharedGrant && context.sharedGrant->actions.contains(std::string(action)) &&
                         publishesEveryGeometryEffect(context.sharedGrant);
    if (!granted) fail("permissionRequired");
  }
  if (ControlPublicationPlan::directGeometryActions().contains(action) &&
      !publishesEveryGeometryEffect(context.sharedGrant)) {
    fail("permissionRequired");
  }
  if (action == "setAgentMode" && !sources.agentEligible()) fail("unsupported");
  if (action == "lock" && !sources.lockAvailable()) fail("unsupported");
  if (action == "dismissNotifications" && !sources.accessibilityTrusted()) fail("permissionRequired");
  if (kMonitors.contains(action) && !sources.statusMenu()) fail("unavailable");
  if (kRotations.contains(action) && !sources.rotationTool()) fail("unsupported");
  // The desk rules need the owner; a report made while it goes skips them.
  if (sources.owner == nullptr) return reason;
  if (ControlSharedGrant::group(action) &&
      !sources.settings->requireShared(*sources.owner, context, std::string(action), {})) {
    fail("permissionRequired");
  }
  if (deskSettingsAction(sources, action)) {
    const bool local = kNames.contains(action) ? sources.settings->namesLocal(*sources.owner)
                                               : sources.settings->local(*sources.owner);
    if (!local) fail("unsupported");
  }
  return reason;
}

}  // namespace

RemoteJSON::Object availabilityReport(const RemoteExecutionContext& context, const AvailabilityFacts& facts,
                                      const AvailabilitySources& sources) {
  RemoteJSON::Value actions = RemoteJSON::Value::array();
  // The schema is ordered by name, byte by byte.
  for (const auto& [action, entry] : RemoteCommand::schema()) {
    if (!context.grantedCaps.contains(entry.capability)) continue;
    const auto reason = reasonFor(action, context, facts, sources);
    RemoteJSON::Object item{{"action", std::string(action)},
                            {"capability", std::string(rawValue(entry.capability))},
                            {"available", !reason.has_value()}};
    if (reason) item.emplace("reason", std::string(*reason));
    actions.push_back(std::move(item));
  }
  return RemoteJSON::Object{{"consoleState", std::string(rawValue(facts.console.state))},
                            {"actions", std::move(actions)},
                            {"agentMode", sources.agentState}};
}

bool rotationToolInstalled() {
  for (const std::string_view path : kRotationToolPaths) {
    const auto mapped = platform::tool(path);
    if (!mapped) continue;
    std::error_code failure;
    const auto status = std::filesystem::status(*mapped, failure);
    if (failure || !std::filesystem::is_regular_file(status)) continue;
    using std::filesystem::perms;
    // Permission bits, not access(2): the check must hold for root too.
    if ((status.permissions() & (perms::owner_exec | perms::group_exec | perms::others_exec)) != perms::none) {
      return true;
    }
  }
  return false;
}

RemoteJSON::Object discovery(NativeControlDispatcher::Execution& execution) {
  const AvailabilityFacts facts{.console = execution.console(),
                                .postAccess = execution.postAccess(),
                                .screenCapture = execution.screenCaptureAccess(),
                                .secureInput = execution.secureInput()};
  RemoteAgentModeController& agent = execution.agent();
  AvailabilitySources sources{
      .accessibilityTrusted = [&execution] { return execution.accessibilityTrusted(); },
      .statusMenu = [&execution] { return execution.menu().has_value(); },
      .lockAvailable = [&execution] { return execution.lockAvailable(); },
      .agentEligible = [&agent] { return agent.eligibility(); },
      .rotationTool = [] { return rotationToolInstalled(); },
      .owner = execution.owner(),
      .settings = &execution.settings(),
      .agentState = agent.state(),
  };
  return availabilityReport(execution.context, facts, sources);
}

}  // namespace tw
