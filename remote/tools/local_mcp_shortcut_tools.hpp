#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/tools/local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {

// The seven switches of the shared shortcut settings, under a revision that
// is opaque text to the tools: compared exactly, never parsed.

// The shape of a shortcut state: exactly "revision" (non-empty text of at
// most 4,096 units) and "values" (exactly the seven switch names, each a
// JSON boolean). protocolError otherwise. Pure.
Expected<void, RemoteError> validateShortcuts(const Object& state);

// The state read, with "state" "observed".
QCoro::Task<ToolResult> shortcutsTool(ToolRun run, Object args, Object first);

// Sends "changes" against the revision read, even when they change nothing,
// and answers the returned state once it shows every switch named as asked;
// the switches not named are not compared.
QCoro::Task<ToolResult> shortcutsConfigureTool(ToolRun run, Object args, Object first);

}  // namespace tw::LocalMCPTools
