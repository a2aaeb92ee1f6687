#include "rpc/mac_power_session_header.hpp"

namespace tw {

MacPowerSessionHeader MacPowerSessionHeader::fromJson(const json::Json& j) {
  return {json::required<RPCRequest>(j, "request"), json::required<bool>(j, "hasPassword")};
}

json::Json MacPowerSessionHeader::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "request", request);
  json::put(j, "hasPassword", hasPassword);
  return j;
}

}  // namespace tw
