#include "remote/shared/remote_shared_selector.hpp"

#include "remote/protocol/remote_bytes.hpp"
#include "remote/shared/remote_shared_canonical.hpp"

namespace tw {

Expected<void, RemoteError> RemoteSharedSelector::validate() const {
  for (const std::string* id : {&hostId, &deviceId})
    if (auto decoded = RemoteBytes::decode(*id, 32); !decoded) return Unexpected{decoded.error()};
  if (!RemoteBytes::uuid(pairGeneration)) return Unexpected{RemoteFailure::storage};
  if (kind == "native") {
    if (issuanceId) return Unexpected{RemoteFailure::storage};
  } else if (kind == "a1") {
    if (!issuanceId) return Unexpected{RemoteFailure::storage};
    if (auto decoded = RemoteBytes::decode(*issuanceId, 32); !decoded) return Unexpected{decoded.error()};
  } else {
    return Unexpected{RemoteFailure::storage};
  }
  return {};
}

Expected<std::string, RemoteError> RemoteSharedSelector::key() const {
  if (auto checked = validate(); !checked) return Unexpected{checked.error()};
  auto bytes = RemoteSharedCanonical::encode(toJson());
  if (!bytes) return Unexpected{bytes.error()};
  return RemoteBytes::id({reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()});
}

RemoteSharedSelector RemoteSharedSelector::fromJson(const json::Json& j) {
  return {json::required<std::string>(j, "kind"), json::required<std::string>(j, "hostId"),
          json::required<std::string>(j, "deviceId"), json::required<std::string>(j, "pairGeneration"),
          json::optional<std::string>(j, "issuanceId")};
}

json::Json RemoteSharedSelector::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "kind", kind);
  json::put(j, "hostId", hostId);
  json::put(j, "deviceId", deviceId);
  json::put(j, "pairGeneration", pairGeneration);
  json::put(j, "issuanceId", issuanceId);
  return j;
}

}  // namespace tw
