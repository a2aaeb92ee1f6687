#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "platform/runtime/tasks/task_context.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/tools/local_mcp_readers.hpp"

namespace tw::LocalMCPTools {

// The answer of one command, and the result of one tool call: a JSON object,
// or the failure that ends the call.
using ToolResult = Expected<Object, RemoteError>;

// The failure that ends a tool call, in the form a ToolResult returns.
inline Unexpected<RemoteError> failed(RemoteFailure failure) { return Unexpected{RemoteError(failure)}; }

// Runs one command on this Mac's native control dispatcher under the given
// context and returns its result object. The broker binds it; tests pass a
// fake.
using Dispatch = std::function<QCoro::Task<ToolResult>(RemoteCommand, RemoteExecutionContext)>;

// What one tool call fixes at its start and every command of it shares.
struct ToolRun {
  std::string name;                        // the tool being executed
  std::set<std::string> authorized;        // the tools the session's approval grants
  RemoteExecutionContext context;          // never changed by the call
  std::optional<std::string> operationId;  // the validated "operationId", when given
  Dispatch dispatch;
  platform::TaskContext task;
};

// Sends `action` with `arguments` on behalf of `tool`, as exactly the command
// a remote peer would send: `forbidden` for a tool outside the approval or an
// action outside the schema; the context is checked before the command is
// built and after its answer arrives. A mutation carries the call's
// operation identifier (protocolError without one) and runs under the call's
// context; so does a read of the called tool itself. A read made for another
// tool runs under a validation copy, whose registered checks must pass
// before its answer is used.
QCoro::Task<ToolResult> request(ToolRun run, std::string tool, std::string action, Object arguments, bool mutation);

// The state of read tool `tool`: its action, with no arguments and no
// operation identifier. `unsupported` for a tool without an action.
QCoro::Task<ToolResult> read(ToolRun run, std::string tool);

// The first row of the list `state[field]` (at most 64 rows) whose member
// `key` is the text `id`; rows without such a text are skipped. `conflict`
// when none matches.
ToolResult selected(const Object& state, std::string_view field, std::string_view id, std::string_view key);

}  // namespace tw::LocalMCPTools
