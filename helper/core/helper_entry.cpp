#include "helper/core/helper_entry.hpp"

#include <algorithm>

#include "contracts/display_blanking_native.hpp"
#include "helper/core/display_settings_requests.hpp"
#include "helper/core/helper_context.hpp"
#include "helper/core/mac_power_requests.hpp"
#include "helper/core/live_remote_native_authority.hpp"
#include "helper/core/remote_operation_mode.hpp"
#include "helper/core/reply_writer.hpp"
#include "helper/core/request_line_reply.hpp"
#include "helper/core/resident_read_mode.hpp"
#include "helper/core/request_gates.hpp"
#include "helper/core/update_lock.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"
#include "platform/mac/services/darwin_notify.hpp"
#include "platform/mac/displays/display_reconfiguration.hpp"
#include "platform/runtime/processes/read_bounded.hpp"
#include "platform/runtime/processes/write_all.hpp"

namespace tw {
namespace {

RPCResponse helperFailureReply(std::string error) {
  RPCResponse reply;
  reply.error = std::move(error);
  return reply;
}

// One request in, one reply out. Whatever goes wrong becomes the reply's
// message; the mode itself always completes.
RPCResponse oneShotReply(int input) {
  const auto bytes = platform::readBounded(input, HelperEntry::requestLimit);
  if (!bytes) return helperFailureReply("요청이 너무 큽니다.");
  return requestLineReply(*bytes);
}

bool helperArgumentGiven(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

}  // namespace

int HelperEntry::run(const std::vector<std::string>& args, const HelperContext& context, const HelperStreams& streams) {
  if (args.size() == 4 && args[1] == "--update-lock") {
    const platform::DarwinNotify notify;
    if (HelperUpdateLock::run(args[2], args[3], context, notify)) return 0;
    platform::writeAll(streams.error, HelperUpdateLock::failureMessage);
    return 1;
  }

  // While an update drains this application's helpers, every other start is
  // turned away before it reads anything, the resident ones included.
  if (context.updateBlocked()) {
    writeHelperReply(streams.output, helperFailureReply("앱 업데이트 중입니다. 잠시 후 다시 시도해 주세요."));
    return 0;
  }

  if (args.size() == 2 && args[1] == "--remote-operation") {
    writeHelperReply(streams.output,
                     RemoteOperationMode::run(streams.input, context, LiveRemoteNativeAuthority()));
    return 0;
  }

  if (helperArgumentGiven(args, "--serve-mac-power")) {
    MacPowerRequests::serveSession(context, streams);
    return 0;
  }

  if (helperArgumentGiven(args, "--mac-power-auth")) {
    writeHelperReply(streams.output, MacPowerRequests::authorisedChange(streams.input));
    return 0;
  }

  if (helperArgumentGiven(args, "--hold-display-blanking")) {
    DisplayBlankingNative().hold(streams.input, streams.output);
    return 0;
  }

  if (args.size() == 3 && args[1] == DisplaySettingsControl::watchdogArgument) {
    DisplaySettingsRequests::watchdog(args[2]);
    return 0;
  }

  if (helperArgumentGiven(args, "--serve-reads")) {
    return ResidentReadMode::run(context, streams, platform::DisplayReconfiguration::system());
  }

  writeHelperReply(streams.output, oneShotReply(streams.input));
  return 0;
}

}  // namespace tw
