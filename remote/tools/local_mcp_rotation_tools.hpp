#pragma once

#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/tools/local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {

// The rotation of this Mac's displays: each display by its UUID and its
// number, turned by 0, 90, 180 or 270 degrees.

// The shape of a rotation state: exactly "machineID" and "displays", at
// most 64 rows of exactly "uuid" (distinct), "number" (1 to 2^32 - 1) and
// "degrees" (a quarter turn). protocolError otherwise. Pure.
Expected<void, RemoteError> validateRotation(const Object& state);

// The revision of a rotation state: the SHA-256 of its canonical text, with
// the displays sorted by UUID, so the order the dispatcher lists them in
// does not matter. Pure.
Expected<std::string, RemoteError> rotationRevision(const Object& state);

// What both rotation tools answer: "state", "revision", and "displays" in
// the state's order as {"id", "number", "degrees"}. Pure.
Expected<Object, RemoteError> rotation(const Object& state, std::string_view stateText);

// The rotation view of the state read, "observed".
QCoro::Task<ToolResult> rotationTool(ToolRun run, Object args, Object first);

// Rotates one display, resets all displays, or saves the current rotation as
// the baseline, against the revision read (conflict when stale), and answers
// the rotation view of the result once it shows the same displays and the
// change: the degrees asked for a rotated display, no change at all for a
// saved baseline. A reset is confirmed by the displays' identities alone.
QCoro::Task<ToolResult> rotationConfigureTool(ToolRun run, Object args, Object first);

}  // namespace tw::LocalMCPTools
