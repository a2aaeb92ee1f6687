#include "remote/tools/local_mcp_execute.hpp"

#include <map>
#include <string_view>
#include <utility>

#include "remote/tools/local_mcp_display_tools.hpp"
#include "remote/tools/local_mcp_layout_tools.hpp"
#include "remote/tools/local_mcp_monitor_tools.hpp"
#include "remote/tools/local_mcp_name_tools.hpp"
#include "remote/tools/local_mcp_power_tools.hpp"
#include "remote/tools/local_mcp_rotation_tools.hpp"
#include "remote/tools/local_mcp_screen_tools.hpp"
#include "remote/tools/local_mcp_shortcut_tools.hpp"
#include "remote/tools/local_mcp_size_tools.hpp"
#include "remote/tools/local_mcp_status_tools.hpp"
#include "remote/tools/local_mcp_tool_table.hpp"
#include "remote/tools/local_mcp_validation.hpp"

namespace tw::LocalMCPTools {
namespace {

// The steps of a tool after its first command, given the validated arguments
// and the first answer.
using Continuation = QCoro::Task<ToolResult> (*)(ToolRun run, Object args, Object first);

Object noArguments(const Object&) { return {}; }

Object asValidated(const Object& args) { return args; }

Object modePage(const Object& args) {
  return {{"displayUUID", args.at("displayId")}, {"offset", args.at("offset")}, {"limit", args.at("limit")}};
}

Object displayOnly(const Object& args) { return {{"displayUUID", args.at("displayId")}}; }

// The arguments of an input, lock, notification or agent-mode command: the
// agent's arguments without "operationId" (which travels in the command
// itself), and "displayId" under the schema's name "displayUUID".
Object generic(const Object& args) {
  Object arguments = args;
  arguments.erase("operationId");
  if (const auto display = arguments.extract("displayId")) arguments.emplace("displayUUID", display.mapped());
  return arguments;
}

// How a tool's call begins: the state of a read tool, or a command of the
// tool's own action with arguments built from the validated ones.
struct Route {
  std::string_view reads;               // the read tool whose state comes first; empty: a request
  Object (*arguments)(const Object&);   // the request's arguments
  bool mutation = false;
  Continuation then;  // every tool names its own: none falls through to a default
};

const std::map<std::string_view, Route>& routes() {
  static const std::map<std::string_view, Route> table{
      {"twk_status", {{}, noArguments, false, statusTool}},
      {"twk_capabilities", {"twk_capabilities", nullptr, false, capabilitiesTool}},
      {"twk_displays", {"twk_displays", nullptr, false, displaysTool}},
      {"twk_display_modes", {{}, modePage, false, displayModesTool}},
      {"twk_display_configure", {"twk_displays", nullptr, false, displayConfigureTool}},
      {"twk_display_role", {"twk_displays", nullptr, false, displayRoleTool}},
      {"twk_power", {"twk_power", nullptr, false, powerTool}},
      {"twk_power_configure", {"twk_power", nullptr, false, powerConfigureTool}},
      {"twk_display_names", {"twk_display_names", nullptr, false, displayNamesTool}},
      {"twk_display_name_configure", {"twk_display_names", nullptr, false, displayNameConfigureTool}},
      {"twk_layout", {"twk_layout", nullptr, false, layoutTool}},
      {"twk_layout_configure", {"twk_layout", nullptr, false, layoutConfigureTool}},
      {"twk_text_size", {"twk_text_size", nullptr, false, textSizeTool}},
      {"twk_text_size_configure", {"twk_text_size", nullptr, false, textSizeConfigureTool}},
      {"twk_individual_size", {"twk_text_size", nullptr, false, individualSizeTool}},
      {"twk_shortcuts", {"twk_shortcuts", nullptr, false, shortcutsTool}},
      {"twk_shortcuts_configure", {"twk_shortcuts", nullptr, false, shortcutsConfigureTool}},
      {"twk_monitors", {"twk_monitors", nullptr, false, monitorsTool}},
      {"twk_monitor_configure", {"twk_monitors", nullptr, false, monitorConfigureTool}},
      {"twk_rotation", {"twk_rotation", nullptr, false, rotationTool}},
      {"twk_rotation_configure", {"twk_rotation", nullptr, false, rotationConfigureTool}},
      {"twk_capture", {{}, displayOnly, false, captureTool}},
      {"twk_capture_chunk", {{}, asValidated, false, captureChunkTool}},
      {"twk_capture_release", {{}, asValidated, false, captureReleaseTool}},
      {"twk_pointer_move", {{}, generic, true, pointerMoveTool}},
      {"twk_click", {{}, generic, true, postedTool}},
      {"twk_scroll", {{}, generic, true, postedTool}},
      {"twk_key", {{}, generic, true, postedTool}},
      {"twk_text", {{}, generic, true, postedTool}},
      {"twk_lock", {{}, generic, true, lockTool}},
      {"twk_notifications_dismiss", {{}, generic, true, notificationsDismissTool}},
      {"twk_agent_mode", {{}, generic, true, agentModeTool}},
  };
  return table;
}

// Not a coroutine: `request` and `read` take their arguments by value, so
// nothing here is referred to once they return their task.
QCoro::Task<ToolResult> firstStep(const ToolRun& run, const Route& route, const Object& args) {
  if (route.reads.empty()) {
    return request(run, run.name, std::string(actions().at(run.name)), route.arguments(args), route.mutation);
  }
  return read(run, std::string(route.reads));
}

}  // namespace

QCoro::Task<ToolResult> execute(std::string name, Object args, RemoteExecutionContext context,
                                std::set<std::string> authorized, Dispatch dispatch, platform::TaskContext task) {
  // 1-3: the session checked all of this already, but with its own codes.
  auto validated = validate(name, args);
  if (!validated) co_return Unexpected{validated.error()};
  if (!isCovered(name, authorized)) co_return failed(RemoteFailure::forbidden);
  if (name == "twk_unlock_request") co_return failed(RemoteFailure::unsupported);

  // 4.
  std::optional<std::string> operationId;
  if (const Value* id = member(*validated, "operationId"); id != nullptr && id->is_string()) {
    operationId = id->get<std::string>();
  }
  ToolRun run{name, std::move(authorized), std::move(context), std::move(operationId), std::move(dispatch), task};

  // 5. Only a mode is changed through this channel; the other settings the
  // tool validates are refused before anything is sent.
  if (name == "twk_display_configure" && validated->at("setting") != "mode") {
    co_return failed(RemoteFailure::unsupported);
  }
  const Route& route = routes().at(name);
  auto first = co_await firstStep(run, route, *validated);
  if (!first) co_return first;
  co_return co_await route.then(std::move(run), std::move(*validated), std::move(*first));
}

}  // namespace tw::LocalMCPTools
