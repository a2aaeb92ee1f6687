#pragma once

#include <cstdint>
#include <string>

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

}  // namespace tw::testing
