#pragma once

#include <qcoro/qcorotask.h>

#include "remote/tools/local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {

// The steps of "twk_status" and "twk_capabilities" after their first
// command: whether this Mac answers, and what the approved tools can do on it
// now. `first` is the answer of that command; the dispatcher's answer is
// checked whole, and any fault of it is protocolError.

// {"state":"observed","online":true}, with "locked" and "agentMode" null and
// "supportedTools" empty: only the capabilities tool fills them. An offline
// Mac is indeterminate.
QCoro::Task<ToolResult> statusTool(ToolRun run, Object args, Object first);

// The console state as "locked" (null when no one is logged in or it is not
// known), the agent mode, and the approved tools whose action the dispatcher
// offers now, sorted.
QCoro::Task<ToolResult> capabilitiesTool(ToolRun run, Object args, Object first);

}  // namespace tw::LocalMCPTools
