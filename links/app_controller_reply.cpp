#include "links/app_controller_reply.hpp"

#include "links/controller_payload.hpp"

namespace tw {

AppControllerReply AppControllerReply::fromJson(const json::Json& j) {
  AppControllerReply reply;
  reply.schema = json::required<int64_t>(j, "schema");
  reply.payload = decodeControllerPayload(j, "payload");
  reply.error = json::optional<std::string>(j, "error");
  reply.permissionRequired = json::required<bool>(j, "permissionRequired");
  return reply;
}

json::Json AppControllerReply::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "schema", schema);
  putControllerPayload(j, "payload", payload);
  json::put(j, "error", error);
  json::put(j, "permissionRequired", permissionRequired);
  return j;
}

}  // namespace tw
