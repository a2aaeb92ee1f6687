#include "remote/tools/local_mcp_monitor_tools.hpp"

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "remote/tools/local_mcp_answers.hpp"

namespace tw::LocalMCPTools {
namespace {

constexpr double kLevelTolerance = 0.000001;

Expected<double, RemoteError> level(const Value* value) { return number(value, 0, 1, false); }

// The monitor rows of the state, each with a distinct non-empty "id"; the
// other members are not looked at.
Expected<std::vector<Object>, RemoteError> monitorRows(const Object& state) {
  auto monitors = rows(member(state, "monitors"), 64);
  if (!monitors) return monitors;
  std::set<std::string> seen;
  for (const auto& row : *monitors) {
    const auto id = label(member(row, "id"));
    if (!id) return Unexpected{id.error()};
    if (!seen.insert(*id).second) return failed(RemoteFailure::protocolError);
  }
  return monitors;
}

Expected<void, RemoteError> checkMonitor(const Object& row) {
  if (auto shape = keys(row, {"id", "name", "builtIn", "brightness", "method", "volume"}); !shape) return shape;
  if (auto name = string(member(row, "name"), 180, true, false); !name) return Unexpected{name.error()};
  if (auto builtIn = flag(member(row, "builtIn")); !builtIn) return Unexpected{builtIn.error()};
  if (auto brightness = level(member(row, "brightness")); !brightness) return Unexpected{brightness.error()};
  const auto method = label(member(row, "method"));
  if (!method) return Unexpected{method.error()};
  static const std::set<std::string_view> kMethods{"native", "ddc", "software", "unavailable"};
  if (!kMethods.contains(*method)) return failed(RemoteFailure::protocolError);
  // The one null a row may hold: a monitor without a volume control.
  if (const Value* volume = member(row, "volume"); !volume->is_null()) {
    if (auto read = level(volume); !read) return Unexpected{read.error()};
  }
  return {};
}

bool isTextValue(const Value* value, const Value& expected) {
  return value != nullptr && value->is_string() && *value == expected;
}

}  // namespace

QCoro::Task<ToolResult> monitorsTool(ToolRun, Object, Object first) {
  auto monitors = monitorRows(first);
  if (!monitors) co_return Unexpected{monitors.error()};
  Value reported = Value::array();
  for (auto& row : *monitors) {
    row.erase("displayID");
    if (auto checked = checkMonitor(row); !checked) co_return Unexpected{checked.error()};
    reported.push_back(std::move(row));
  }
  co_return Object{{"state", "observed"}, {"monitors", std::move(reported)}};
}

QCoro::Task<ToolResult> monitorConfigureTool(ToolRun run, Object args, Object first) {
  if (auto monitors = monitorRows(first); !monitors) co_return Unexpected{monitors.error()};
  const auto row = selected(first, "monitors", args.at("displayId").get_ref<const std::string&>(), "id");
  if (!row) co_return Unexpected{row.error()};
  const auto& field = args.at("field").get_ref<const std::string&>();
  const auto current = level(member(*row, field));
  if (!current) co_return Unexpected{current.error()};
  if (std::fabs(*current - args.at("expected").get<double>()) > kLevelTolerance) {
    co_return failed(RemoteFailure::conflict);
  }
  if (field == "brightness" && isTextValue(member(*row, "method"), "unavailable")) {
    co_return failed(RemoteFailure::unsupported);
  }

  Object arguments{{"displayUUID", args.at("displayId")},
                   {"field", args.at("field")},
                   {"expected", args.at("expected")},
                   {"desired", args.at("desired")}};
  const auto answer = co_await request(run, run.name, "setMonitorControl", std::move(arguments), true);
  if (!answer) co_return answer;
  if (auto shape = keys(*answer, {"displayUUID", "field", "value"}); !shape) co_return Unexpected{shape.error()};
  if (!isTextValue(member(*answer, "displayUUID"), args.at("displayId")) ||
      !isTextValue(member(*answer, "field"), args.at("field"))) {
    co_return failed(RemoteFailure::indeterminate);
  }
  const auto value = level(member(*answer, "value"));
  if (!value) co_return Unexpected{value.error()};
  co_return Object{{"state", "applied"},
                   {"displayId", args.at("displayId")},
                   {"field", args.at("field")},
                   {"requested", args.at("desired")},
                   {"value", *value}};
}

}  // namespace tw::LocalMCPTools
