#include "remote/shared/remote_shared_authority_marker.hpp"

namespace tw {

RemoteSharedIssuanceRecord RemoteSharedIssuanceRecord::fromJson(const json::Json& j) {
  return {json::required<int64_t>(j, "v"), json::required<RemoteSharedSelector>(j, "sid"),
          json::required<std::vector<std::string>>(j, "caps"), json::required<int64_t>(j, "expiresAt"),
          json::required<std::string>(j, "approvalId")};
}

json::Json RemoteSharedIssuanceRecord::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "v", v);
  json::put(j, "sid", sid);
  json::put(j, "caps", caps);
  json::put(j, "expiresAt", expiresAt);
  json::put(j, "approvalId", approvalId);
  return j;
}

Expected<void, RemoteError> RemoteSharedAuthorityMarker::validate() const {
  if (auto checked = scope.validate(); !checked) return checked;
  const auto storageFault = [] { return Unexpected{RemoteFailure::storage}; };
  if (v != 1) return storageFault();
  if (scope.sid.kind == "native") {
    if (issuance) return storageFault();
    return {};
  }
  if (!issuance || issuance->v != 1 || issuance->sid != scope.sid || issuance->approvalId != scope.approvalId ||
      issuance->caps != scope.caps || !scope.expiresAt || issuance->expiresAt != *scope.expiresAt)
    return storageFault();
  return {};
}

RemoteSharedAuthorityMarker RemoteSharedAuthorityMarker::fromJson(const json::Json& j) {
  return {json::required<int64_t>(j, "v"), json::required<RemoteSharedApprovalScope>(j, "scope"),
          json::optional<RemoteSharedIssuanceRecord>(j, "issuance")};
}

json::Json RemoteSharedAuthorityMarker::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "v", v);
  json::put(j, "scope", scope);
  json::put(j, "issuance", issuance);
  return j;
}

}  // namespace tw
