#pragma once

#include <string>

#include "base/expected.hpp"
#include "links/controller_socket.hpp"

namespace tw::testing {

// The message of a read or write on a connection the other end closed.
inline constexpr char kControllerConnectionClosed[] = "백그라운드 연결이 끊겼습니다.";

// The error message of a socket result, or a marker that shows a success.
inline std::string controllerErrorOf(const Expected<std::string, ControllerSocketError>& result) {
  return result ? "(success: " + *result + ")" : result.error().message;
}

}  // namespace tw::testing
