#pragma once

#include <qcoro/qcorotask.h>

#include <set>
#include <string>

#include "platform/runtime/tasks/task_context.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/tools/local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {

// Runs one tool call of a local agent: validates the arguments again (the
// session did too, with its own error codes), requires the approval to cover
// the tool and every tool it depends on (`forbidden`), refuses the unlock
// request (`unsupported`), then sends the tool's first command and hands its
// answer to the tool's own steps. Every command goes through `request` or
// `read`; a failure ends the call as it is, and nothing already sent is
// undone. Runs on the main thread; the commands of one call go strictly one
// after another.
QCoro::Task<ToolResult> execute(std::string name, Object args, RemoteExecutionContext context,
                                std::set<std::string> authorized, Dispatch dispatch, platform::TaskContext task);

}  // namespace tw::LocalMCPTools
