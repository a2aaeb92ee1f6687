#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// The power session (`--serve-mac-power`): a stream of requests on standard
// input, each a header line (a `MacPowerSessionHeader`) optionally followed
// by one password line, answered one JSON line each, in order. The process
// lives on between requests, so the lock authorization grant does too. Every
// input buffer is zeroed once read, and a password is held for one request.
struct MacPowerSessionServer {
  static constexpr size_t headerLimit = 16384;
  static constexpr size_t passwordLineLimit = 4095;
  static constexpr std::string_view failureMessage = "전원 설정 세션 요청을 처리하지 못했습니다.";

  struct Options {
    int input = 0;
    int output = 1;
    // Whether this helper may still serve (its executable not replaced).
    std::function<bool()> current = [] { return true; };
    // The Darwin notification that announces a drain of the helpers.
    std::optional<std::string> drainNotification;
    // Asked on each drain notice: true ends the session.
    std::function<bool()> drainAllowed = [] { return false; };
    std::function<void()> onReady = [] {};
    // Performs one request with the password (its bytes and one line feed);
    // a failure is the message the reply carries.
    std::function<Expected<RPCResponse, std::string>(const RPCRequest&, std::optional<std::string_view>)> apply;
  };

  // Serves until the input ends, the executable is no longer current, a
  // drain is allowed, or a protocol error (answered with the failure reply).
  static void serve(const Options& options);
};

}  // namespace tw
