#include "remote/tools/local_mcp_shortcut_tools.hpp"

#include <set>
#include <string_view>
#include <utility>

#include "contracts/shortcut_setting.hpp"
#include "remote/tools/local_mcp_answers.hpp"
#include "remote/tools/local_mcp_support.hpp"

namespace tw::LocalMCPTools {

Expected<void, RemoteError> validateShortcuts(const Object& state) {
  if (auto shape = keys(state, {"revision", "values"}); !shape) return shape;
  if (auto current = string(member(state, "revision"), 4096, false, false); !current) {
    return Unexpected{current.error()};
  }
  const auto values = dict(member(state, "values"));
  if (!values) return Unexpected{values.error()};
  std::set<std::string_view> switches;
  for (const auto setting : ShortcutSettingInfo::allCases) switches.insert(ShortcutSettingInfo::rawValue(setting));
  if (auto shape = keys(*values, switches); !shape) return shape;
  for (const auto& [name, value] : *values) {
    if (auto on = flag(&value); !on) return Unexpected{on.error()};
  }
  return {};
}

QCoro::Task<ToolResult> shortcutsTool(ToolRun, Object, Object first) {
  if (auto shape = validateShortcuts(first); !shape) co_return Unexpected{shape.error()};
  co_return observed(std::move(first), "observed");
}

QCoro::Task<ToolResult> shortcutsConfigureTool(ToolRun run, Object args, Object first) {
  if (auto shape = validateShortcuts(first); !shape) co_return Unexpected{shape.error()};
  if (first.at("revision") != args.at("expectedRevision")) co_return failed(RemoteFailure::conflict);
  const Object& changes = args.at("changes").get_ref<const Object&>();
  Object arguments{{"expected", first.at("revision")}, {"changes", changes}};
  auto answer = co_await request(run, run.name, "setShortcuts", std::move(arguments), true);
  if (!answer) co_return answer;
  if (auto shape = validateShortcuts(*answer); !shape) co_return Unexpected{shape.error()};
  const Object& values = answer->at("values").get_ref<const Object&>();
  for (const auto& [name, wanted] : changes) {
    const auto now = flag(member(values, name));
    if (!now) co_return Unexpected{now.error()};
    if (*now != wanted.get<bool>()) co_return failed(RemoteFailure::indeterminate);
  }
  co_return observed(std::move(*answer), "applied");
}

}  // namespace tw::LocalMCPTools
