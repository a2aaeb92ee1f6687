#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/protocol/remote_error.hpp"
#include "remote/shared/remote_shared_approval_scope.hpp"
#include "remote/shared/remote_shared_selector.hpp"

namespace tw {

// Ties a delegated automation grant to the approval it was issued under.
// Checked only as part of a marker.
struct RemoteSharedIssuanceRecord {
  int64_t v = 1;
  RemoteSharedSelector sid;  // kind "a1", equal to the scope's
  std::vector<std::string> caps;  // equal to the scope's, in its order
  int64_t expiresAt = 0;          // equal to the scope's
  std::string approvalId;         // equal to the scope's

  friend bool operator==(const RemoteSharedIssuanceRecord&, const RemoteSharedIssuanceRecord&) = default;

  static RemoteSharedIssuanceRecord fromJson(const json::Json& j);
  json::Json toJson() const;
};

// The content of one shared-authority marker file: the approval, and for a
// delegated grant the issuance that goes with it.
struct RemoteSharedAuthorityMarker {
  int64_t v = 1;
  RemoteSharedApprovalScope scope;
  std::optional<RemoteSharedIssuanceRecord> issuance;  // exactly for kind "a1"

  // The scope's own failure, then storage for a version other than 1, an
  // issuance where the kind forbids one or missing where it needs one, or an
  // issuance that disagrees with the scope. A delegated marker always ends.
  Expected<void, RemoteError> validate() const;

  friend bool operator==(const RemoteSharedAuthorityMarker&, const RemoteSharedAuthorityMarker&) = default;

  static RemoteSharedAuthorityMarker fromJson(const json::Json& j);
  json::Json toJson() const;
};

// A marker as the store found it, with the digest of its file's exact bytes
// (base64url of SHA-256), which a resolved grant carries onward. In memory
// only.
struct RemoteSharedAuthorityEvidence {
  RemoteSharedAuthorityMarker marker;
  std::string digest;
};

}  // namespace tw
