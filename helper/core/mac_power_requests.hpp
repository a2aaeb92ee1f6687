#pragma once

#include <optional>
#include <string_view>

#include "helper/core/helper_failure.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

struct HelperContext;
struct HelperStreams;

// The helper's ways into the Mac power change, each with this Mac's machine
// identity and the native operations, and each only while no display-settings
// preview is pending.
struct MacPowerRequests {
  // One change, with an optional password (its bytes and one line feed) and
  // the remote admission check when a remote operation asks.
  static HelperOutcome change(const RPCRequest& request, std::optional<std::string_view> password,
                              const std::optional<AdmissionHook>& admission);

  // `--serve-mac-power`: serves the power session until it ends; it ends
  // early once the helper executable is replaced or an update drains the
  // helpers.
  static void serveSession(const HelperContext& context, const HelperStreams& streams);

  // `--mac-power-auth`: the reply to the request and password on `input`.
  static RPCResponse authorisedChange(int input);
};

}  // namespace tw
