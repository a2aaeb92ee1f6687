#include "rpc/display_sleep_command.hpp"

#include "base/quorvane_error.hpp"

namespace tw {

RPCResponse DisplaySleepCommand::execute(const RPCRequest& request, const std::function<void()>& run) {
  const bool valid = request.operation == operation && request.protocolVersion == 2 &&
                     (request.token == "on" || request.token == "off");
  if (!valid) throw QuorvaneError("화면 끄기를 사용하려면 이 Mac의 앱을 업데이트해 주세요.");
  run();
  RPCResponse reply;
  reply.ok = true;
  reply.details = std::string(acknowledgement);
  return reply;
}

}  // namespace tw
