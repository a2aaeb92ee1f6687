#pragma once

#include <string>

namespace tw {

// The failure of a delegated automation grant: one code ("invalidRequest",
// "forbidden", "revoked", "cancelled", "unavailable", "indeterminate") that
// the delegate modes report as it is. The grant contract above raises it; it
// lives here so that RemoteError can carry it.
struct RemoteAutomationGrantFailure {
  std::string code;
  friend bool operator==(const RemoteAutomationGrantFailure&, const RemoteAutomationGrantFailure&) = default;
};

}  // namespace tw
