#pragma once

#include <qcoro/qcorotask.h>

#include "remote/tools/local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {

// The steps of the display tools after their first command. `args` are the
// validated arguments and `first` the answer of the first command (for the
// change tools, the "displays" state read for "twk_displays"). Every answer is
// checked whole before anything of it is used: a fault is protocolError, a
// state that differs from what the agent read is conflict, a change the
// answer does not show is indeterminate, and nothing already sent is undone.

// Every display of the "displays" state as {"id", "name", "revision",
// "modes" (each key once), "modeCount", "supported", and "mode", "role" and
// "mirrorSourceUUID" where the row has them}.
QCoro::Task<ToolResult> displaysTool(ToolRun run, Object args, Object first);

// One page of a display's mode keys, repeats kept, checked against the page
// asked for.
QCoro::Task<ToolResult> displayModesTool(ToolRun run, Object args, Object first);

// Switches a display to the mode key "value": the key is looked for in the
// row's inline modes and then, when the row lists fewer modes than it has, in
// pages of 64 of the whole list, each read on behalf of "twk_display_modes";
// unsupported when no page lists it. Answers the display's new revision.
QCoro::Task<ToolResult> displayConfigureTool(ToolRun run, Object args, Object first);

// Makes a display the main display, an extended one, or a mirror of
// "mirrorSourceId". Answers the display's new revision.
QCoro::Task<ToolResult> displayRoleTool(ToolRun run, Object args, Object first);

}  // namespace tw::LocalMCPTools
