#include "remote/tools/local_mcp_dispatch.hpp"

#include <utility>

#include "remote/protocol/remote_canonical_json.hpp"
#include "remote/tools/local_mcp_tool_table.hpp"

namespace tw::LocalMCPTools {

QCoro::Task<ToolResult> request(ToolRun run, std::string tool, std::string action, Object arguments, bool mutation) {
  if (!run.authorized.contains(tool)) co_return failed(RemoteFailure::forbidden);
  const auto entry = RemoteCommand::schema().find(action);
  if (entry == RemoteCommand::schema().end()) co_return failed(RemoteFailure::forbidden);
  const RemoteCapability capability = entry->second.capability;
  if (auto current = co_await run.context.requireCurrent(run.task); !current) co_return Unexpected{current.error()};

  // The body a remote peer would send, written as the canonical writer writes
  // command documents ("/" escaped, keys sorted), and parsed by the same
  // schema: the dispatcher never sees a command a peer could not have sent.
  Object body{{"action", Value(action)}, {"arguments", Value(std::move(arguments))}};
  if (mutation) {
    if (!run.operationId) co_return failed(RemoteFailure::protocolError);
    body.emplace("operationId", Value(*run.operationId));
  }
  const auto document = RemoteCanonicalJSON::encode(Value(std::move(body)), RemoteCanonicalJSON::Solidus::escaped);
  if (!document) co_return Unexpected{document.error()};
  auto command = RemoteCommand::parse(*document, capability);
  if (!command) co_return Unexpected{command.error()};

  // A read made for another tool must not leave checks in the call's own
  // result authorization: they would hold back (or fail) the call's result.
  const bool onOwnBehalf = mutation || tool == run.name;
  const RemoteExecutionContext chosen = onOwnBehalf ? run.context : run.context.validationCopy();
  auto answer = co_await run.dispatch(std::move(*command), chosen);
  if (!answer) co_return answer;
  if (!onOwnBehalf) {
    if (auto outbound = co_await chosen.requireOutbound(run.task); !outbound) co_return Unexpected{outbound.error()};
  }
  // A mutation the dispatcher carried out is still reported as the context's
  // failure here; the operation ledger answers a repeat of its identifier.
  if (auto current = co_await run.context.requireCurrent(run.task); !current) co_return Unexpected{current.error()};
  co_return answer;
}

QCoro::Task<ToolResult> read(ToolRun run, std::string tool) {
  const auto action = actions().find(tool);
  if (action == actions().end()) co_return failed(RemoteFailure::unsupported);
  Object noArguments;
  co_return co_await request(std::move(run), std::move(tool), std::string(action->second), std::move(noArguments),
                             false);
}

ToolResult selected(const Object& state, std::string_view field, std::string_view id, std::string_view key) {
  const auto list = rows(member(state, field), 64);
  if (!list) return Unexpected{list.error()};
  for (const auto& row : *list) {
    const Value* value = member(row, key);
    if (value != nullptr && value->is_string() && value->get_ref<const std::string&>() == id) return row;
  }
  return failed(RemoteFailure::conflict);
}

}  // namespace tw::LocalMCPTools
