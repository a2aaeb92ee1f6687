#include "helper/core/remote_helper_operation.hpp"

namespace tw {

bool RemoteHelperOperation::hasProfileGuard() const {
  const auto it = permit.find("profileGuard");
  return it != permit.end() && !it->is_null();
}

RemoteHelperOperation RemoteHelperOperation::fromJson(const json::Json& j) {
  RemoteHelperOperation operation;
  operation.request = json::required<RPCRequest>(j, "request");
  operation.permit = json::required<json::Json>(j, "permit");
  if (!operation.permit.is_object()) throw json::DecodeError("permit: expected an object");
  return operation;
}

json::Json RemoteHelperOperation::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "request", request);
  json::put(j, "permit", permit);
  return j;
}

}  // namespace tw
