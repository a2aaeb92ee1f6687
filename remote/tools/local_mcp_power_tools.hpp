#pragma once

#include <qcoro/qcorotask.h>

#include <string>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/tools/local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {

// The power timers of this Mac: the screen saver, and per power source
// ("ac", "battery", "ups") the display-off timer and whether the Mac keeps
// working (never sleeps).

// The shape of the "power" state: exact keys, JSON booleans, seconds and
// minutes null or integers up to 2^53 - 1, at most three sources with
// distinct ids. protocolError otherwise. Pure.
Expected<void, RemoteError> validatePower(const Object& state);

// The revision of a power state: the SHA-256 of its canonical text, with
// the timers' members in a fixed order and the sources sorted by id, so the
// order the dispatcher lists sources in does not matter. A number above
// 2,147,483,647 has no canonical text and fails with protocolError. Pure.
Expected<std::string, RemoteError> powerRevision(const Object& state);

// The state with its revision, each timer as {"available", "managed",
// "seconds"} (null when off) and each source with "keepWorking".
QCoro::Task<ToolResult> powerTool(ToolRun run, Object args, Object first);

// Changes one setting against the state read: conflict for a stale revision
// or a source the Mac does not have (the screen saver's too), forbidden for
// a timer the Mac does not offer or a policy fixes, and indeterminate unless
// the answer shows the value asked for with a "changed" flag that agrees.
QCoro::Task<ToolResult> powerConfigureTool(ToolRun run, Object args, Object first);

}  // namespace tw::LocalMCPTools
