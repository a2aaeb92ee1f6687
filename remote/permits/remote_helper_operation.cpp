#include "remote/permits/remote_helper_operation.hpp"

#include <nlohmann/json.hpp>

#include "remote/protocol/remote_bytes.hpp"
#include "remote/protocol/remote_canonical_json.hpp"

namespace tw {

Expected<std::string, RemoteError> RemoteHelperOperation::digest(const RPCRequest& request) {
  json::Json encoded;
  try {
    encoded = request.toJson();
  } catch (const json::EncodeError& e) {
    return Unexpected{RemoteError(RemoteError::Decoding{e.what()})};
  }
  auto canonical = RemoteCanonicalJSON::encode(nlohmann::json(encoded), RemoteCanonicalJSON::Solidus::plain);
  if (!canonical) return Unexpected{canonical.error()};
  const auto* bytes = reinterpret_cast<const uint8_t*>(canonical->data());
  return RemoteBytes::id({bytes, canonical->size()});
}

RemoteHelperOperation RemoteHelperOperation::fromJson(const json::Json& j) {
  return {json::required<RPCRequest>(j, "request"), json::required<RemoteNativePermit>(j, "permit")};
}

json::Json RemoteHelperOperation::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "request", request);
  json::put(j, "permit", permit);
  return j;
}

}  // namespace tw
