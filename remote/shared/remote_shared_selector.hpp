#pragma once

#include <optional>
#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The controller grant a shared-authority marker speaks for: a paired
// controller ("native") or a delegated automation grant ("a1"), on this host,
// under one pairing generation. Creation checks nothing.
struct RemoteSharedSelector {
  std::string kind;  // "native" or "a1", case-sensitive
  std::string hostId;    // base64url of 32 bytes
  std::string deviceId;  // base64url of 32 bytes
  std::string pairGeneration;  // lower-case version-4 UUID
  std::optional<std::string> issuanceId;  // base64url of 32 bytes, for "a1" only

  // A malformed host, device or issuance id passes the decoder's
  // protocolError on; every other fault is storage.
  Expected<void, RemoteError> validate() const;

  // The id the store indexes the marker under: base64url of the SHA-256 of
  // the selector's canonical JSON (sorted keys, "/" escaped). Fails as
  // validate does.
  Expected<std::string, RemoteError> key() const;

  friend bool operator==(const RemoteSharedSelector&, const RemoteSharedSelector&) = default;

  static RemoteSharedSelector fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
