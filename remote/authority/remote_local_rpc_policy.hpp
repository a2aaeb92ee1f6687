#pragma once

#include <string_view>

#include "base/expected.hpp"
#include "remote/protocol/remote_failure.hpp"

namespace tw {

// Work done for a control execution may send helper requests to this Mac's
// own helper only: an agent allowed to act here must not reach the other Macs
// of the desk through it.
struct RemoteLocalRPCPolicy {
  // `address` is the Mac the request goes to, empty for this Mac. Fails with
  // `forbidden` when `localOnly` holds and the address names another Mac.
  static Expected<void, RemoteFailure> require(std::string_view address, bool localOnly);
};

}  // namespace tw
