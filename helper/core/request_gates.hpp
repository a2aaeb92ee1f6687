#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "helper/core/helper_failure.hpp"
#include "remote/protocol/remote_failure.hpp"

namespace tw {

struct HelperContext;
struct RPCRequest;
struct RemoteHelperOperation;
class RemoteNativeAuthority;

// The two gates in front of the dispatcher.
struct RequestGates {
  // The operations that never run while a display-settings preview is pending.
  static bool previewGated(std::string_view operation);

  // Every ordinary request, one-shot or from the read server: a layout write
  // from an application of an older protocol is refused first (even while a
  // preview is pending, so the older side learns to update), then a layout
  // change while a preview is pending; the rest goes to the dispatcher.
  static HelperOutcome handle(const RPCRequest& request);

  // Whether a remote operation may run now. Run once before the operation
  // and again, as its admission hook, right before anything native changes.
  static Expected<void, RemoteFailure> admission(const RemoteHelperOperation& operation, const HelperContext& context,
                                                 const RemoteNativeAuthority& authority);

  // "<data directory>/remote-host/<root bundle identifier>/".
  static std::filesystem::path remoteStateFolder(const std::string& updateRootID);
};

}  // namespace tw
