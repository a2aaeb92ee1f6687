#pragma once

#include <functional>
#include <string_view>

#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// The contract by which a controller turns the displays of a Mac off ("on":
// blank them) and back on ("off").
struct DisplaySleepCommand {
  static constexpr std::string_view capability = "display-blanking-v1";
  static constexpr std::string_view operation = "setDisplayBlanking";
  static constexpr std::string_view acknowledgement = "display-blanking-applied-v1";

  // Serves one switch request: refuses anything but operation
  // "setDisplayBlanking" with protocolVersion 2 and token "on" or "off" by
  // throwing QuorvaneError "화면 끄기를 사용하려면 이 Mac의 앱을 업데이트해
  // 주세요." without calling `run`; otherwise calls `run` once (which reads
  // the token itself) and acknowledges. An error thrown by `run` passes
  // through unchanged and no reply is made.
  static RPCResponse execute(const RPCRequest& request, const std::function<void()>& run);
};

}  // namespace tw
