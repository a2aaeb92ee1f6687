#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/tools/local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {

// The names of this Mac's displays. Names come from users and from the
// monitors themselves; they travel only as JSON values.

// The shape of a display-names state, as "displayNames" and
// "setDisplayName" answer it: exactly "screens", at most 64 rows of exactly
// "screenID" (distinct), "displayUUID" and "name". protocolError otherwise.
// Pure.
Expected<void, RemoteError> validateNames(const Object& state);

// The state read, with "state" "observed".
QCoro::Task<ToolResult> displayNamesTool(ToolRun run, Object args, Object first);

// Renames the display of "screenId" when its name is still "expected"
// (conflict otherwise), and answers the returned state with "state"
// "applied" once it shows the same display under the name asked for, with
// white space at either end trimmed; a name of white space alone is not
// compared.
QCoro::Task<ToolResult> displayNameConfigureTool(ToolRun run, Object args, Object first);

}  // namespace tw::LocalMCPTools
