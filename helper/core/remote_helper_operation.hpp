#pragma once

#include "base/json_coding.hpp"
#include "rpc/rpc_request.hpp"

namespace tw {

// One native write that the application's control dispatcher asks of the
// helper for a remote controller or an agent: the helper request and the
// native permit it runs under. The permit stays a JSON object here; only the
// host authority weighs it, and the helper reads no more of it than whether
// it asks for a profile guard.
struct RemoteHelperOperation {
  RPCRequest request;
  json::Json permit = json::Json::object();

  // The permit asks that the desk profile be held still while the operation runs.
  bool hasProfileGuard() const;

  static RemoteHelperOperation fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
