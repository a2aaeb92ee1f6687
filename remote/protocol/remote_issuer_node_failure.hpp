#pragma once

#include <string>

namespace tw {

// The failure of the issuer-node conversation: one code ("protocol",
// "forbidden", "expired", "unavailable", "indeterminate") that the node mode
// reports as it is. The channel and its readers above raise it; it lives here
// so that RemoteError can carry it.
struct RemoteIssuerNodeFailure {
  std::string code;
  friend bool operator==(const RemoteIssuerNodeFailure&, const RemoteIssuerNodeFailure&) = default;
};

}  // namespace tw
