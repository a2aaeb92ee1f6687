#pragma once

#include <qcoro/qcorotask.h>

#include "base/expected.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/tools/local_mcp_dispatch.hpp"

namespace tw::LocalMCPTools {

// The tools that give a local agent this Mac's screen and input: a capture
// read in chunks, the pointer, clicks, scrolling, keys and typed text, the
// screen lock, notification dismissal and the monitor-sleep agent mode.
// Each sends one command and checks its answer strictly before any value is
// used: missing or extra members, wrong types and values out of range are
// protocolError, and an answer showing that the action did not happen is
// indeterminate, never success. Neither the answers nor the arguments are
// logged: they hold screen images and typed text.

// A capture's size and chunk count: "captureId" (lower-case version 4),
// "width" and "height" (1 to 1,920), "mime" "image/jpeg", "bytes" (1 to
// 4 MiB) and "chunks" (1 to 128, the bytes in 32 KiB rounded up), "observed".
QCoro::Task<ToolResult> captureTool(ToolRun run, Object args, Object first);

// One chunk: the capture and index asked for (indeterminate for others) and
// "data", at most 43,691 characters of canonical unpadded base64url of at
// most 32,768 bytes, returned as the text it came in, "observed".
QCoro::Task<ToolResult> captureChunkTool(ToolRun run, Object args, Object first);

// An empty answer gives exactly {"state": "released"}.
QCoro::Task<ToolResult> captureReleaseTool(ToolRun run, Object args, Object first);

// {"posted": true} of a click, scroll, key or text, "posted".
QCoro::Task<ToolResult> postedTool(ToolRun run, Object args, Object first);
// {"moved": true} of a pointer move and {"locked": true} of the lock, "applied".
QCoro::Task<ToolResult> pointerMoveTool(ToolRun run, Object args, Object first);
QCoro::Task<ToolResult> lockTool(ToolRun run, Object args, Object first);

// "dismissed" and "remaining", 0 to 256 each, "applied".
QCoro::Task<ToolResult> notificationsDismissTool(ToolRun run, Object args, Object first);

// The agent mode's own projection, returned unchanged (its "state" is
// "active" or "inactive"): the mode asked for, "panelSleep", no isolation,
// no recovery failures, and when active an unlocked console, a work display
// and a lease end after now (the context's clock, with fractions), no later
// than the call's own end and no more than min("leaseSeconds", 30) seconds
// away.
QCoro::Task<ToolResult> agentModeTool(ToolRun run, Object args, Object first);

}  // namespace tw::LocalMCPTools
