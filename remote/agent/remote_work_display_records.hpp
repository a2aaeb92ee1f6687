#pragma once

#include <cstdint>
#include <string>

#include "model/frame.hpp"
#include "remote/control/remote_work_display_configuration.hpp"
#include "remote/host/remote_console_scope.hpp"

namespace tw {

// The plain values that describe a work display on its way from request to
// live session. None is stored or sent whole; callers copy single fields.

// One virtual display a provider made.
struct RemoteWorkDisplayAllocation {
  std::string token;  // UUID text naming this creation
  uint32_t displayID = 0;

  friend bool operator==(const RemoteWorkDisplayAllocation&, const RemoteWorkDisplayAllocation&) = default;
};

// What the system reports of an allocated display. The UUID is compared as
// the exact text the system gave: a change of letter case is a change.
struct RemoteWorkDisplayObservation {
  uint32_t displayID = 0;
  std::string displayUUID;
  RemoteWorkDisplayHardwareIdentity hardwareIdentity;
  Frame bounds;  // global display coordinates, in points

  // Every member of the bounds finite, and at least one point wide and high.
  bool hasFiniteBounds() const;

  friend bool operator==(const RemoteWorkDisplayObservation&, const RemoteWorkDisplayObservation&) = default;
};

// Who holds a work display: the controlling peer, its agent-mode session
// (never empty where the manager accepts it) and the console it was made in.
struct RemoteWorkDisplayOwner {
  std::string peer;
  std::string sessionID;
  RemoteConsoleScope scope;

  friend bool operator==(const RemoteWorkDisplayOwner&, const RemoteWorkDisplayOwner&) = default;
};

// A live work display session, handed out once the display is active. Later
// observations must equal the one accepted at activation.
struct RemoteWorkDisplayTarget {
  std::string sessionID;  // lower-case UUID text, new at activation
  RemoteWorkDisplayOwner owner;
  RemoteWorkDisplayAllocation allocation;
  RemoteWorkDisplayConfiguration configuration;
  RemoteWorkDisplayObservation observation;

  friend bool operator==(const RemoteWorkDisplayTarget&, const RemoteWorkDisplayTarget&) = default;
};

// Whether work displays can be made here, and why: a camel-case word, for a
// provider's refusal followed by a colon and the class (or class, full stop,
// selector) at fault.
struct RemoteWorkDisplayEligibility {
  bool available = false;
  std::string reason;

  friend bool operator==(const RemoteWorkDisplayEligibility&, const RemoteWorkDisplayEligibility&) = default;
};

}  // namespace tw
