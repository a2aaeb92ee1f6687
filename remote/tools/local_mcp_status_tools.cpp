#include "remote/tools/local_mcp_status_tools.hpp"

#include <set>
#include <string>

#include "remote/host/remote_command.hpp"
#include "remote/protocol/remote_capability.hpp"
#include "remote/tools/local_mcp_answers.hpp"
#include "remote/tools/local_mcp_tool_table.hpp"

namespace tw::LocalMCPTools {
namespace {

Object statusReport(Value locked, Value agentMode, std::set<std::string> supported) {
  Value tools = Value::array();
  for (auto& tool : supported) tools.push_back(tool);
  return {{"state", "observed"},
          {"online", true},
          {"locked", std::move(locked)},
          {"agentMode", std::move(agentMode)},
          {"supportedTools", std::move(tools)}};
}

// The console state as "locked": a login window or an unknown state says
// nothing about a session's lock.
Expected<Value, RemoteError> lockedFromConsole(const Value* value) {
  const auto state = label(value);
  if (!state) return Unexpected{state.error()};
  if (*state == "unlocked") return Value(false);
  if (*state == "locked") return Value(true);
  if (*state == "loginWindow" || *state == "unknown") return Value(nullptr);
  return failed(RemoteFailure::protocolError);
}

Expected<bool, RemoteError> agentModeActive(const Value* value) {
  const auto mode = label(value);
  if (!mode) return Unexpected{mode.error()};
  if (*mode != "active" && *mode != "inactive") return failed(RemoteFailure::protocolError);
  return *mode == "active";
}

// Whether an available action row names a schema action under the wire name
// of that action's own capability; a row that does not is passed over.
bool offeredAsSchemaSays(const std::string& action, const std::string& capability) {
  const auto entry = RemoteCommand::schema().find(action);
  return entry != RemoteCommand::schema().end() && rawValue(entry->second.capability) == capability;
}

}  // namespace

QCoro::Task<ToolResult> statusTool(ToolRun, Object, Object first) {
  if (auto shape = keys(first, {"online"}); !shape) co_return Unexpected{shape.error()};
  const auto online = flag(member(first, "online"));
  if (!online) co_return Unexpected{online.error()};
  if (!*online) co_return failed(RemoteFailure::indeterminate);
  co_return statusReport(nullptr, nullptr, {});
}

QCoro::Task<ToolResult> capabilitiesTool(ToolRun run, Object, Object first) {
  if (auto shape = keys(first, {"consoleState", "actions", "agentMode"}); !shape) co_return Unexpected{shape.error()};
  const auto locked = lockedFromConsole(member(first, "consoleState"));
  if (!locked) co_return Unexpected{locked.error()};
  const auto active = agentModeActive(member(first, "agentMode"));
  if (!active) co_return Unexpected{active.error()};
  const auto offered = rows(member(first, "actions"), 64);
  if (!offered) co_return Unexpected{offered.error()};

  std::set<std::string> supported;
  for (const auto& row : *offered) {
    if (auto shape = keys(row, {"action", "capability", "available"}, {"reason"}); !shape) {
      co_return Unexpected{shape.error()};
    }
    const auto action = label(member(row, "action"));
    if (!action) co_return Unexpected{action.error()};
    const auto capability = label(member(row, "capability"));
    if (!capability) co_return Unexpected{capability.error()};
    const auto available = flag(member(row, "available"));
    if (!available) co_return Unexpected{available.error()};
    if (!*available || !offeredAsSchemaSays(*action, *capability)) continue;
    // One action can serve several tools; each stands on its own approval.
    for (const auto& [tool, toolAction] : actions()) {
      if (toolAction == *action && isCovered(tool, run.authorized)) supported.emplace(tool);
    }
  }
  co_return statusReport(*locked, Value(*active), std::move(supported));
}

}  // namespace tw::LocalMCPTools
