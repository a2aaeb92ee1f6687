#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "base/expected.hpp"
#include "base/json_coding.hpp"
#include "remote/control/control_publication_plan.hpp"
#include "remote/host/remote_console_scope.hpp"
#include "remote/native/remote_profile_guard.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

namespace platform {
class Clock;
class Displays;
}  // namespace platform

// The proof that one piece of native work on this Mac was authorised by an
// executing control command, for that exact request, in the present console
// session, under the present configuration and consent, and only for the
// next few seconds. The issuer (`RemoteNativeLeases`) states every condition
// in the permit and writes its canonical form as a lease file; the checker,
// possibly another process, re-derives each one from files and system state
// and fails closed. A plain value.
struct RemoteNativePermit {
  std::string id;  // lower-case version-4 UUID; also the lease file's name
  int32_t parentPID = 0;
  int64_t deadline = 0;  // Unix seconds; valid only while the time is below it
  uint32_t userID = 0;
  std::string sessionID;
  std::string authority;      // the authority tag, or a local agent's token
  std::string requestDigest;  // base64url SHA-256 of the authorised request
  std::optional<std::string> consoleEpoch;
  std::optional<std::string> consentGeneration;
  std::optional<std::string> localAuthorityID;  // local agents only
  std::optional<double> monotonicDeadline;      // seconds of system uptime
  std::optional<std::string> authorityRecordID;
  std::optional<std::string> authorityRecordDigest;
  std::optional<RemoteProfileGuard> profileGuard;
  std::optional<ControlPublicationPlan> publicationPlan;
  std::optional<std::string> publicationAllocationToken;

  static constexpr int64_t window = 30;  // seconds a permit may live at most
  static constexpr std::string_view leasesFolder = "remote-live-leases";
  static constexpr std::string_view sharedAuthorityFolder = "shared-authority";

  // What the checker brings to `require`.
  struct Check {
    std::string directory;  // the remote state directory
    // The checker's console scope; read through RemoteNativeConsole::current
    // when not given.
    std::optional<RemoteConsoleScope> scope;
    int32_t parentPID = 0;  // the process that must have issued the permit
    int64_t now = 0;        // the checker's time, Unix seconds
    bool trusted = false;   // whether the checker verified the issuing process
    std::optional<std::string> requestDigest;  // of the request about to run
    // The displays to hold the plan against; the online ones when not given.
    std::optional<std::set<std::string>> displayUUIDs;
    std::optional<std::string> ownedWorkToken;  // the work-display token the checker owns
    const platform::Clock* clock = nullptr;       // the system clock when not given
    const platform::Displays* displays = nullptr;  // the system displays when not given
  };

  // Re-derives every condition, first failure deciding: the profile guard's
  // own failure; forbidden for a wrong or missing work-display token or plan
  // or a shared authority record that is missing, unreadable or changed;
  // conflict for online displays other than the plan's; indeterminate when
  // they cannot be read; expired for every later condition (time, uptime,
  // consent, trust, request, process, console, authority, lease). Holds no
  // lock and changes nothing.
  Expected<void, RemoteError> require(const Check& check) const;

  // The upper-case UUID texts of the online displays: indeterminate without
  // a list or for a display without a UUID, conflict when two share one.
  static Expected<std::set<std::string>, RemoteError> currentDisplayUUIDs(const platform::Displays& displays);
  static Expected<std::set<std::string>, RemoteError> currentDisplayUUIDs();

  // The sorted, compact form that the lease file holds; decoding it (in any
  // key order) and encoding again gives the same bytes.
  Expected<std::string, RemoteError> canonical() const;

  friend bool operator==(const RemoteNativePermit&, const RemoteNativePermit&) = default;

  // Fields 1 to 7 required, the rest optional; unknown keys are dropped.
  static RemoteNativePermit fromJson(const json::Json& j);
  json::Json toJson() const;
};

}  // namespace tw
