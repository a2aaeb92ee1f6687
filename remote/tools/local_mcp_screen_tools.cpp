#include "remote/tools/local_mcp_screen_tools.hpp"

#include <algorithm>
#include <string_view>

#include "base/uuid_text.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "remote/protocol/remote_bytes.hpp"
#include "remote/tools/local_mcp_answers.hpp"
#include "remote/tools/local_mcp_support.hpp"

namespace tw::LocalMCPTools {
namespace {

constexpr int64_t kChunkBytes = 32'768;
constexpr size_t kChunkText = 43'691;  // a full chunk in unpadded base64url
constexpr int64_t kLargestCapture = 4'194'304;
constexpr int64_t kLargestCaptureSide = 1'920;
constexpr int64_t kLastChunk = 127;
constexpr int64_t kLargestCount = 256;
constexpr int64_t kLatestSecond = 9'007'199'254'740'991;  // 2^53 - 1
constexpr int64_t kLongestAgentLease = 30;

ToolResult checkedCapture(const Object& answer) {
  if (auto shape = keys(answer, {"captureId", "width", "height", "mime", "bytes", "chunks"}); !shape) {
    return Unexpected{shape.error()};
  }
  if (auto id = uuid(member(answer, "captureId")); !id) return Unexpected{id.error()};
  for (const char* side : {"width", "height"}) {
    if (auto pixels = integer(member(answer, side), 1, kLargestCaptureSide); !pixels) return Unexpected{pixels.error()};
  }
  const auto bytes = integer(member(answer, "bytes"), 1, kLargestCapture);
  if (!bytes) return Unexpected{bytes.error()};
  const auto chunks = integer(member(answer, "chunks"), 1, kLastChunk + 1);
  if (!chunks) return Unexpected{chunks.error()};
  const Value* mime = member(answer, "mime");
  if (mime == nullptr || !mime->is_string() || mime->get<std::string>() != "image/jpeg" ||
      *chunks != (*bytes + kChunkBytes - 1) / kChunkBytes) {
    return failed(RemoteFailure::protocolError);
  }
  return observed(answer, "observed");
}

ToolResult checkedChunk(const Object& args, const Object& answer) {
  if (auto shape = keys(answer, {"captureId", "index", "data"}); !shape) return Unexpected{shape.error()};
  const Value* id = member(answer, "captureId");
  if (id == nullptr || !id->is_string() || *id != args.at("captureId")) return failed(RemoteFailure::indeterminate);
  const auto index = integer(member(answer, "index"), 0, kLastChunk);
  if (!index) return Unexpected{index.error()};
  const auto asked = integer(member(args, "index"), 0, kLastChunk);
  if (!asked) return Unexpected{asked.error()};
  if (*index != *asked) return failed(RemoteFailure::indeterminate);
  // The length first, so that an oversized text is never decoded.
  const auto data = string(member(answer, "data"), kChunkText, false, false);
  if (!data) return Unexpected{data.error()};
  const auto bytes = RemoteBytes::decode(*data);
  if (!bytes) return Unexpected{bytes.error()};
  if (bytes->size() > static_cast<size_t>(kChunkBytes)) return failed(RemoteFailure::protocolError);
  return observed(answer, "observed");
}

// The one boolean member `key` of an input, pointer or lock answer.
ToolResult checkedFlag(const Object& answer, std::string_view key, std::string_view state) {
  if (auto shape = keys(answer, {key}); !shape) return Unexpected{shape.error()};
  const auto done = flag(member(answer, key));
  if (!done) return Unexpected{done.error()};
  if (!*done) return failed(RemoteFailure::indeterminate);
  return observed(answer, state);
}

ToolResult checkedDismissal(const Object& answer) {
  if (auto shape = keys(answer, {"dismissed", "remaining"}); !shape) return Unexpected{shape.error()};
  for (const char* count : {"dismissed", "remaining"}) {
    if (auto value = integer(member(answer, count), 0, kLargestCount); !value) return Unexpected{value.error()};
  }
  return observed(answer, "applied");
}

// The active mode's lease: after now, within the call, and no further away
// than the lease asked for or 30 seconds.
ToolResult checkedLease(const Object& args, const Object& answer, const RemoteExecutionContext& context) {
  const auto unlocked = flag(member(answer, "consoleUnlocked"));
  if (!unlocked) return Unexpected{unlocked.error()};
  if (!*unlocked) return failed(RemoteFailure::indeterminate);
  const auto work = label(member(answer, "workDisplayUUID"));
  if (!work) return Unexpected{work.error()};
  if (!isUuidText(*work, UuidCase::either)) return failed(RemoteFailure::indeterminate);
  const auto expiresAt = integer(member(answer, "expiresAt"), 1, kLatestSecond);
  if (!expiresAt) return Unexpected{expiresAt.error()};
  const double now = platform::wallSeconds(*context.clock);
  const auto end = static_cast<double>(*expiresAt);
  if (!(end > now) || *expiresAt > context.expiresAt) return failed(RemoteFailure::indeterminate);
  const auto lease = integer(member(args, "leaseSeconds"), 1, 300);
  if (!lease) return Unexpected{lease.error()};
  if (end > now + static_cast<double>(std::min(*lease, kLongestAgentLease))) {
    return failed(RemoteFailure::indeterminate);
  }
  return answer;
}

ToolResult checkedAgentMode(const Object& args, const Object& answer, const RemoteExecutionContext& context) {
  if (auto shape = keys(answer, {"state", "mode", "consoleUnlocked", "agentOnlyIsolation", "workDisplayUUID",
                                 "expiresAt", "recoveryFailures"});
      !shape) {
    return Unexpected{shape.error()};
  }
  const auto enabled = flag(member(args, "enabled"));
  if (!enabled) return Unexpected{enabled.error()};
  const auto state = label(member(answer, "state"));
  if (!state) return Unexpected{state.error()};
  const auto failures = strings(member(answer, "recoveryFailures"), 64);
  if (!failures) return Unexpected{failures.error()};
  if (*state != (*enabled ? "active" : "inactive")) return failed(RemoteFailure::indeterminate);
  const Value* mode = member(answer, "mode");
  if (mode == nullptr || *mode != "panelSleep") return failed(RemoteFailure::indeterminate);
  const auto isolated = flag(member(answer, "agentOnlyIsolation"));
  if (!isolated) return Unexpected{isolated.error()};
  if (*isolated || !failures->empty()) return failed(RemoteFailure::indeterminate);
  if (!*enabled) {
    if (!answer.at("workDisplayUUID").is_null() || !answer.at("expiresAt").is_null()) {
      return failed(RemoteFailure::indeterminate);
    }
    return answer;
  }
  return checkedLease(args, answer, context);
}

}  // namespace

QCoro::Task<ToolResult> captureTool(ToolRun, Object, Object first) { co_return checkedCapture(first); }

QCoro::Task<ToolResult> captureChunkTool(ToolRun, Object args, Object first) { co_return checkedChunk(args, first); }

QCoro::Task<ToolResult> captureReleaseTool(ToolRun, Object, Object first) {
  if (!first.empty()) co_return failed(RemoteFailure::protocolError);
  co_return Object{{"state", "released"}};
}

QCoro::Task<ToolResult> postedTool(ToolRun, Object, Object first) { co_return checkedFlag(first, "posted", "posted"); }

QCoro::Task<ToolResult> pointerMoveTool(ToolRun, Object, Object first) {
  co_return checkedFlag(first, "moved", "applied");
}

QCoro::Task<ToolResult> lockTool(ToolRun, Object, Object first) { co_return checkedFlag(first, "locked", "applied"); }

QCoro::Task<ToolResult> notificationsDismissTool(ToolRun, Object, Object first) {
  co_return checkedDismissal(first);
}

QCoro::Task<ToolResult> agentModeTool(ToolRun run, Object args, Object first) {
  co_return checkedAgentMode(args, first, run.context);
}

}  // namespace tw::LocalMCPTools
