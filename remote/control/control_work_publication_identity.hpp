#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// The virtual work display of agent mode, pinned down: whose host, machine,
// console session and user it belongs to, the approved profiles it was made
// from, its hardware identity and size, the UUID it is expected to appear
// under and the physical displays beside it. Grants and publication plans
// compare it field by field. Every key is required in its JSON form.
struct ControlWorkPublicationIdentity {
  std::string hostID;  // base64url of 32 bytes
  std::string machineID;
  uint32_t userID = 0;
  std::string consoleSessionID;
  uint32_t consoleAuditID = 0;
  std::string qualificationRevision;
  std::string workProfileDigest;   // base64url of 32 bytes
  std::string panelProfileDigest;  // base64url of 32 bytes
  std::string configurationIdentity;
  uint32_t vendor = 0;
  uint32_t product = 0;
  uint32_t serial = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  std::string expectedWorkUUID;
  std::vector<std::string> physicalDisplayUUIDs;  // ascending, no repeats

  // The identity's rules in a fixed order, the first that fails deciding:
  // a host id or digest that is not strict base64url of 32 bytes passes that
  // decoder's protocolError on; every other fault is storage. Letter case of
  // UUID texts is free, but physical displays that differ only in case, or
  // an expected work display that names one of them, are refused. Changes
  // nothing; user and audit ids are left to the grant.
  Expected<void, RemoteError> validate() const;

  friend bool operator==(const ControlWorkPublicationIdentity&, const ControlWorkPublicationIdentity&) = default;

  static ControlWorkPublicationIdentity fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
