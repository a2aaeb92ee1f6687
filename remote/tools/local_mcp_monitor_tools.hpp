#pragma once

#include <qcoro/qcorotask.h>

#include "remote/tools/local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {

// The brightness and speaker volume of each monitor, as levels of 0 to 1.

// Every monitor row of the "monitorControls" state, in the order read,
// without its "displayID" and checked for exactly "id", "name", "builtIn",
// "brightness", "method" and "volume" (null only for a monitor without a
// volume control).
QCoro::Task<ToolResult> monitorsTool(ToolRun run, Object args, Object first);

// Sets one level of the monitor "displayId" when it is still within
// 0.000001 of "expected" (conflict otherwise). The answer names the level
// asked for ("requested") and the level the monitor reports ("value"),
// which may differ: a monitor can take a level only in steps of its own.
QCoro::Task<ToolResult> monitorConfigureTool(ToolRun run, Object args, Object first);

}  // namespace tw::LocalMCPTools
