#include "remote/tools/local_mcp_name_tools.hpp"

#include <QString>
#include <string>

#include "remote/tools/local_mcp_answers.hpp"
#include "remote/tools/local_mcp_support.hpp"

namespace tw::LocalMCPTools {

Expected<void, RemoteError> validateNames(const Object& state) {
  if (auto shape = keys(state, {"screens"}); !shape) return shape;
  const auto screens = screenRows(member(state, "screens"), {"name"});
  if (!screens) return Unexpected{screens.error()};
  for (const auto& row : *screens) {
    if (auto name = string(member(row, "name"), 1024, true, false); !name) return Unexpected{name.error()};
  }
  return {};
}

QCoro::Task<ToolResult> displayNamesTool(ToolRun, Object, Object first) {
  if (auto shape = validateNames(first); !shape) co_return Unexpected{shape.error()};
  co_return observed(std::move(first), "observed");
}

QCoro::Task<ToolResult> displayNameConfigureTool(ToolRun run, Object args, Object first) {
  if (auto shape = validateNames(first); !shape) co_return Unexpected{shape.error()};
  const auto& screen = args.at("screenId").get_ref<const std::string&>();
  const auto before = selected(first, "screens", screen, "screenID");
  if (!before) co_return Unexpected{before.error()};
  if (before->at("name") != args.at("expected")) co_return failed(RemoteFailure::conflict);

  Object arguments{{"screenID", screen}, {"expected", args.at("expected")}, {"name", args.at("name")}};
  auto answer = co_await request(run, run.name, "setDisplayName", std::move(arguments), true);
  if (!answer) co_return answer;
  if (auto shape = validateNames(*answer); !shape) co_return Unexpected{shape.error()};
  const auto after = selected(*answer, "screens", screen, "screenID");
  if (!after) co_return Unexpected{after.error()};
  if (before->at("displayUUID") != after->at("displayUUID")) co_return failed(RemoteFailure::indeterminate);
  // The Mac stores a name without the white space around it; a name of
  // white space alone may come back as anything.
  const auto& asked = args.at("name").get_ref<const std::string&>();
  const QString trimmed = QString::fromUtf8(asked.data(), static_cast<qsizetype>(asked.size())).trimmed();
  if (!trimmed.isEmpty() && after->at("name") != trimmed.toStdString()) co_return failed(RemoteFailure::indeterminate);
  co_return observed(std::move(*answer), "applied");
}

}  // namespace tw::LocalMCPTools
