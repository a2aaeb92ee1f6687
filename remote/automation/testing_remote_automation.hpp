#pragma once

#include <cstdint>
#include <string>

#include "remote/protocol/remote_error.hpp"

namespace tw::testing {

// The clock reading of the automation tests, in whole seconds since 1970.
inline constexpr int64_t automationNow = 1'700'000'000;

// The code of a refusal as the delegate modes would report it: the grant
// contract's own, or the error's description for any other kind.
inline std::string automationCode(const RemoteError& error) {
  if (const auto* grant = error.automationGrantFailure()) return grant->code;
  return error.description();
}

}  // namespace tw::testing
