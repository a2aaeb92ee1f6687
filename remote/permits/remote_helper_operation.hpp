#pragma once

#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/permits/remote_native_permit.hpp"
#include "remote/protocol/remote_error.hpp"
#include "rpc/rpc_request.hpp"

namespace tw {

// One native write that only the helper can make, as the agent hands it to a
// fresh helper process: the helper request and the native permit issued for
// exactly that request. The helper trusts neither by itself; it recomputes
// the request's digest and has the permit checked against live state. A
// plain value.
struct RemoteHelperOperation {
  RPCRequest request;
  RemoteNativePermit permit;

  // Base64url SHA-256 of the request's canonical JSON: the permit's
  // `requestDigest`. The request's coding is stable, so the helper's
  // recomputation from the request it decoded gives the issuer's value.
  // Fails only when the request cannot be encoded.
  static Expected<std::string, RemoteError> digest(const RPCRequest& request);

  // "request" and "permit", both required, in any order; other keys are
  // ignored.
  static RemoteHelperOperation fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
