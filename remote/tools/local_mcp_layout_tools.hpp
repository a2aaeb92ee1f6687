#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/tools/local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {

// The arrangement of this Mac's displays: each display's frame in points,
// under one revision of the whole arrangement.

// The shape of a layout state, as "layout" and "setLayout" answer it:
// exactly "expected" (a 64-digit hex revision) and "screens", at most 64 rows
// of exactly "screenID" (distinct), "displayUUID" and a frame of exactly
// "x", "y" (-100,000 to 100,000) and "width", "height" (above 0, at most
// 65,536). protocolError otherwise. Pure.
Expected<void, RemoteError> validateLayout(const Object& state);

// The state read, with "state" "observed".
QCoro::Task<ToolResult> layoutTool(ToolRun run, Object args, Object first);

// Gives every display of the arrangement the origin of "positions" when the
// revision is still "expectedRevision" and the positions name exactly its
// displays (conflict otherwise). The Mac may move the whole arrangement; the
// returned state is answered with "state" "applied" once every display kept
// its size and lies within half a point of its place relative to the first
// returned display.
QCoro::Task<ToolResult> layoutConfigureTool(ToolRun run, Object args, Object first);

}  // namespace tw::LocalMCPTools
