#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw::testing {

// The clock reading of the automation tests, in whole seconds since 1970.
inline constexpr int64_t automationNow = 1'700'000'000;

// The code of a refusal as the delegate modes would report it: the grant
// contract's or the issuer-node conversation's own, or the error's
// description for any other kind.
inline std::string automationCode(const RemoteError& error) {
  if (const auto* grant = error.automationGrantFailure()) return grant->code;
  if (const auto* node = error.issuerNodeFailure()) return node->code;
  return error.description();
}

// The two ends of a fresh local socket pair, close-on-exec; both invalid
// when none could be made.
struct Ends {
  platform::UniqueFd ours;
  platform::UniqueFd theirs;
};
inline Ends socketPair(int type = SOCK_STREAM) {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds) != 0) return {};
  return {platform::UniqueFd(fds[0]), platform::UniqueFd(fds[1])};
}

}  // namespace tw::testing
