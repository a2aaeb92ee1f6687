#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_coding.hpp"
#include "remote/agent/physical_panel_power.hpp"

namespace tw {

// One panel and the mode it is to be put in. Equal only when the UUID text is
// the same byte for byte (letter case counts) and the mode is the same.
struct PhysicalPanelChoice {
  std::string uuid;  // the display UUID text as the system reports it
  PhysicalPanelPower mode = PhysicalPanelPower::standby;

  friend bool operator==(const PhysicalPanelChoice&, const PhysicalPanelChoice&) = default;

  static PhysicalPanelChoice fromJson(const json::Json& j);
  json::Json toJson() const;
};

// What a request forwarded on behalf of a remote controller carries. The
// permit stays opaque bytes here; the worker bounds and checks it.
struct PhysicalPanelForwardAuthorization {
  std::string permit;  // the serialized native permit; standard base64 on the wire
  std::string consentGeneration;

  friend bool operator==(const PhysicalPanelForwardAuthorization&, const PhysicalPanelForwardAuthorization&) = default;

  static PhysicalPanelForwardAuthorization fromJson(const json::Json& j);
  json::Json toJson() const;
};

// One request to the panel worker, one JSON line. The decoder checks presence
// and types only; what the fields must say to each other is the lease's check.
struct PhysicalPanelRequest {
  uint32_t userID = 0;
  std::string sessionID;
  std::string sessionEpoch;
  uint32_t auditID = 0;
  std::string profileRevision;
  std::string workDisplayUUID;
  std::vector<PhysicalPanelChoice> panels;            // in the order they are slept
  std::vector<PhysicalPanelChoice> locallyQualified;  // what this Mac's user qualified
  double expiresAt = 0;                               // seconds since 1970
  bool readOnly = false;
  std::optional<PhysicalPanelForwardAuthorization> forwardAuthorization;
  bool qualification = false;

  friend bool operator==(const PhysicalPanelRequest&, const PhysicalPanelRequest&) = default;

  static PhysicalPanelRequest fromJson(const json::Json& j);
  // Throws json::EncodeError for a non-finite `expiresAt`.
  json::Json toJson() const;
};

}  // namespace tw
