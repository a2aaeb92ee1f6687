#pragma once

#include "base/json_coding.hpp"
#include "rpc/rpc_request.hpp"

namespace tw {

// The line that opens each request of a power session. The password line,
// when there is one, follows it and is never part of this record.
struct MacPowerSessionHeader {
  RPCRequest request;
  bool hasPassword = false;

  static MacPowerSessionHeader fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
