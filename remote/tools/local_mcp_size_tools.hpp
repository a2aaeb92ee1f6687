#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/tools/local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {

// The text-size steps of this Mac's displays: the steps all displays share,
// and per display its own steps, the step in force and whether it is sized
// individually (its own steps count then, the shared ones otherwise).

// The shape of a text-size state, as "textSize", "setTextSize" and
// "setIndividualSize" answer it: exactly "revision" (64 hex digits),
// "commonSteps" (at most 1,024 positive finite numbers) and "displays" (at
// most 64 rows of exactly "screenID" (distinct), "displayUUID",
// "individual", "selectedIndex" (0 to 1,023) and "steps" (at most 1,024
// texts)). protocolError otherwise. Pure.
Expected<void, RemoteError> validateSizing(const Object& state);

// The state read, with "state" "observed".
QCoro::Task<ToolResult> textSizeTool(ToolRun run, Object args, Object first);

// Selects step "index" of the display of "screenId"; an index beyond the
// steps that apply to it is protocolError. Answers the returned state once
// it shows the index in force.
QCoro::Task<ToolResult> textSizeConfigureTool(ToolRun run, Object args, Object first);

// Switches the individual size of the display of "screenId" on or off, sent
// even when it already is. Answers the returned state once it shows it.
QCoro::Task<ToolResult> individualSizeTool(ToolRun run, Object args, Object first);

}  // namespace tw::LocalMCPTools
