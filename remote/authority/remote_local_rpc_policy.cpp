#include "remote/authority/remote_local_rpc_policy.hpp"

namespace tw {

Expected<void, RemoteFailure> RemoteLocalRPCPolicy::require(std::string_view address, bool localOnly) {
  if (localOnly && !address.empty()) return Unexpected{RemoteFailure::forbidden};
  return {};
}

}  // namespace tw
