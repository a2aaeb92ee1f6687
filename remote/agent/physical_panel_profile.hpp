#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "remote/agent/physical_panel_request.hpp"

namespace tw::RemotePhysicalPanelProvider {

// The monitor set that the person at this Mac enrolled for monitor sleep, for
// one user, one Mac and one system build. The configuration mode writes it;
// every sleeping path reads and checks it anew. A plain value.
struct LocalProfile {
  std::string revision;  // UUID of this version; requests name it as `profileRevision`
  bool enabled = false;
  uint32_t userID = 0;
  std::string workDisplayUUID;
  std::vector<PhysicalPanelChoice> panels;  // in the order they are slept
  std::optional<std::string> hostID;        // this Mac's remote host, 43 characters
  std::optional<std::string> machineID;     // the platform UUID when the profile was made
  std::optional<std::string> osBuild;       // the system build when the profile was made
  // Per panel UUID, the panel identity text ("vendor:product:serial").
  std::optional<std::map<std::string, std::string>> panelIdentities;

  friend bool operator==(const LocalProfile&, const LocalProfile&) = default;

  // Unknown keys are ignored; the four optional ones may be missing.
  static LocalProfile fromJson(const json::Json& j);
  json::Json toJson() const;
};

// A profile under test: usable only for the console session, epoch and audit
// session it names, until `expiresAt`, and only while a local consent session
// holds the consent lock. A plain value.
struct Qualification {
  LocalProfile profile;
  std::string sessionID;
  std::string epoch;
  uint32_t auditID = 0;
  double expiresAt = 0;  // seconds since 1970

  friend bool operator==(const Qualification&, const Qualification&) = default;

  static Qualification fromJson(const json::Json& j);
  // Throws json::EncodeError for a non-finite `expiresAt`.
  json::Json toJson() const;
};

}  // namespace tw::RemotePhysicalPanelProvider
