#include "app/local_mcp/local_mcp_access.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "controller/model/quorvane_model.hpp"
#include "dispatcher/remote_mac_settings_interface.hpp"
#include "remote/checks/control_shared_grant_check.hpp"
#include "remote/control/control_publication_plan.hpp"
#include "remote/control/control_shared_grant.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/protocol/local_control_error.hpp"
#include "remote/protocol/remote_json.hpp"
#include "remote/tools/local_mcp_tool_table.hpp"

namespace tw::LocalMCPAccess {
namespace {

Unexpected<RemoteError> refused(std::string code) { return Unexpected{RemoteError(LocalControlError{std::move(code)})}; }

std::optional<std::string> actionOf(const std::string& name) {
  const auto& actions = LocalMCPTools::actions();
  const auto found = actions.find(name);
  if (found == actions.end()) return std::nullopt;
  return std::string(found->second);
}

bool publishesEveryGeometryEffect(const ControlSharedGrant& grant) {
  const auto& effects = ControlPublicationPlan::geometryEffects();
  return std::all_of(effects.begin(), effects.end(),
                     [&](std::string_view effect) { return grant.publications.contains(std::string(effect)); });
}

// Rotation's baseline save and switching agent mode off change no geometry.
bool changesGeometry(const std::string& name, const nlohmann::json& args) {
  if (name == "twk_rotation_configure" && args.is_object()) {
    const auto action = args.find("action");
    if (action != args.end() && action->is_string() && action->get_ref<const std::string&>() == "saveBaseline") {
      return false;
    }
  }
  if (name == "twk_agent_mode" && args.is_object()) {
    const auto enabled = args.find("enabled");
    if (RemoteJSON::boolean(enabled == args.end() ? nullptr : &*enabled) == false) return false;
  }
  return true;
}

bool geometryGranted(QuorvaneModel* owner, const RemoteExecutionContext& context, const std::string& action) {
  if (!owner || !context.sharedGrant) return false;
  const ControlSharedGrant& grant = *context.sharedGrant;
  return grant.actions.contains(action) && publishesEveryGeometryEffect(grant) && storageMatches(grant, *owner) &&
         grant.profileName == owner->profileName.get() && (action != "setAgentMode" || grant.workIdentity);
}

}  // namespace

bool storageMatches(const ControlSharedGrant& grant, const QuorvaneModel& owner) {
  return ControlSharedGrantCheck::storageMatches(grant, owner.storage);
}

Expected<void, RemoteError> authorize(QuorvaneModel* owner, const RemoteMacSettingsInterface& settings,
                                      const std::string& name, const nlohmann::json& args,
                                      const RemoteExecutionContext& context, const std::set<std::string>& approved) {
  if (!LocalMCPTools::names().contains(name)) return refused("forbidden");
  if (!LocalMCPTools::isCovered(name, approved)) return refused("forbidden");
  if (name == "twk_display_configure") {
    const auto setting = args.is_object() ? args.find("setting") : args.end();
    if (setting == args.end() || !setting->is_string() || setting->get_ref<const std::string&>() != "mode") {
      return refused("unsupported");
    }
  }
  const auto action = actionOf(name);
  if (!action) return {};
  if (ControlPublicationPlan::geometryActions().contains(*action) && changesGeometry(name, args) &&
      !geometryGranted(owner, context, *action)) {
    return refused("forbidden");
  }
  if (!ControlSharedGrant::group(*action)) return {};
  if (!owner) return refused("offline");
  std::set<std::string> fields;
  if (args.is_object()) {
    const auto changes = args.find("changes");
    if (changes != args.end() && changes->is_object()) {
      for (const auto& [key, value] : changes->items()) fields.insert(key);
    }
  }
  return settings.requireShared(*owner, context, *action, fields);
}

LocalControlSession::Availability availability(QuorvaneModel* owner, const std::set<std::string>& approved,
                                               const std::optional<ControlSharedGrant>& grant) {
  LocalControlSession::Availability lists;
  if (!owner) {
    lists.unavailable.assign(approved.begin(), approved.end());
    return lists;
  }
  for (const std::string& name : approved) {
    const auto action = actionOf(name);
    const auto group = action ? ControlSharedGrant::group(*action) : std::nullopt;
    bool unavailable = name == "twk_unlock_request" || !LocalMCPTools::isCovered(name, approved);
    if (!unavailable && group) {
      const std::string shared(*group);
      unavailable = !grant || !grant->reads.contains(shared) ||
                    (ControlSharedGrant::writers().contains(*action) && !grant->publications.contains(shared)) ||
                    !storageMatches(*grant, *owner) ||
                    (shared != "shortcuts" && grant->profileName != owner->profileName.get());
    }
    if (!unavailable && action && *action != "setRotation" &&
        ControlPublicationPlan::geometryActions().contains(*action)) {
      unavailable = !grant || !publishesEveryGeometryEffect(*grant) || !grant->actions.contains(*action) ||
                    grant->profileName != owner->profileName.get() ||
                    (*action == "setAgentMode" && !grant->workIdentity);
    }
    if (unavailable) {
      lists.unavailable.push_back(name);
    } else if (name == "twk_status") {
      lists.available.push_back(name);
    } else {
      lists.unconfirmed.push_back(name);
    }
  }
  return lists;
}

}  // namespace tw::LocalMCPAccess
