#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "geometry/connection_external_anchors.hpp"
#include "model/frame.hpp"
#include "model/screen.hpp"

namespace tw {

struct DisplayIdentityCatalog;

// Decides, from the stream of observed monitor topologies, when the set of
// connected displays has really changed and what the controller should do
// about it. A plain value: it reads no clock and starts no work, so the caller
// passes the time with every call, and stability is the time for which one
// fingerprint has been seen. Only `Episode` survives a restart.
//
// A topology holds one key per connected screen: physicalID "|" device "/"
// uuid, as `ExternalLayout::topology` makes them.
struct LayoutObservationMonitor {
  using Keys = std::set<std::string>;

  enum class Decision { wait, adopt, restore, restoreSettings, repair };

  // The part of a change in progress that is stored across restarts.
  struct Episode {
    std::vector<std::string> original;  // sorted ascending
    std::vector<std::string> current;   // sorted ascending
    bool attempted = false;
    std::optional<std::string> verified;
    std::optional<bool> temporaryRepairAttempted;
    std::optional<ConnectionExternalAnchors> externalAnchors;
    std::optional<bool> temporarySettingsAttempted;
    std::optional<std::vector<Screen>> returnReference;
    std::optional<std::vector<std::string>> returningExternals;  // sorted; absent rather than empty

    friend bool operator==(const Episode&, const Episode&) = default;

    // "original", "current" and "attempted" are required; absent optionals
    // are left out, and so is an empty `returningExternals`.
    static Episode fromJson(const json::Json& j);
    json::Json toJson() const;
  };

  std::optional<Keys> topology;           // the last topology seen
  std::optional<Keys> original;           // the topology from before the change in progress
  std::optional<std::string> candidate;   // the fingerprint waiting to become stable
  std::optional<std::string> accepted;    // the fingerprint last adopted, restored or applied
  double since = 0;                       // when `candidate` was first seen
  bool attempted = false;                 // a restore or apply was tried for this change
  std::optional<std::string> verified;    // the fingerprint that attempt produced
  bool temporaryRepairAttempted = false;  // the repair step is used up for this change
  std::optional<ConnectionExternalAnchors> externalAnchors;
  bool temporarySettingsAttempted = false;
  std::optional<std::vector<Screen>> returnReference;  // where returning monitors go back to
  bool returnReferencePending = false;                 // a reference was found but not yet stable
  bool reconciliationDeferred = false;                 // a helper was away or membership changed
  Keys returningExternals;                             // "edid:" ids of `original` that came back
  Keys qualifiedReturns;                               // those the caller says may return

  LayoutObservationMonitor() = default;
  explicit LayoutObservationMonitor(std::optional<Keys> initialTopology) : topology(std::move(initialTopology)) {}

  // The physical identifier of a key: its first non-empty piece between "|".
  static std::string physical(std::string_view key);
  static Keys physical(const Keys& keys);
  // The physical identifier and owning device of a key: "edid:X|D/U" gives
  // "edid:X|D". A key without "|" stays as it is.
  static std::string owners(std::string_view key);
  static Keys owners(const Keys& keys);

  Decision observe(const Keys& observed, const std::string& fingerprint, bool complete, double now,
                   bool allowReconciliation, const Keys& qualifiedExternalIDs);
  // A membership change seen early in a connection check, before the
  // observation is complete: it restarts the change and holds off
  // reconciliation until the next complete observation.
  void recordMembershipChange(const Keys& observed, const std::string& fingerprint, double now);
  void reset(const Keys& observed, const std::string& fingerprint);
  void applied(const Keys& observed, const std::string& fingerprint, bool explicitly);
  void noteNativeTopologyTransition();
  void expectSavedReturn(const Keys& expected);
  void retryAdoption() { accepted.reset(); }
  void failedTemporarySettings() { temporaryRepairAttempted = true; }

  // Remembers where external monitors new to this change stand now and
  // returns every remembered frame by physical identifier; nothing while no
  // change is in progress.
  Expected<std::map<std::string, Frame>, QuorvaneError> rememberExternalAnchors(const std::vector<Screen>& screens);
  // Keeps `screens` as the arrangement to put returning monitors back to,
  // once they show the saved frames of a helperless Mac's group and their
  // fingerprint has been stable for a second.
  void rememberReturnReference(const std::vector<Screen>& screens, const std::map<std::string, Frame>& saved,
                               double now);
  // Folds temporary keys that the catalog now recognises into their monitors'
  // identifiers.
  void reconcileIdentities(const DisplayIdentityCatalog& catalog);
  // Continues a change stored by an earlier run, possibly by another process:
  // only what the monitor rebuilds from the episode is trusted.
  void resume(const Episode& stored);

  std::optional<Episode> episode() const;
  bool needsConfirmation() const;
  bool preservesTarget() const { return original.has_value(); }
  bool reconnectPending() const { return original.has_value() && !attempted; }

 private:
  void membershipChange(const Keys& observed, const std::string& fingerprint, double now,
                        const Keys& qualifiedExternalIDs);
  bool oldMonitorsBack() const;
  bool qualifiedSubsetReturned() const;
  bool canRestore() const { return original && topology && (oldMonitorsBack() || qualifiedSubsetReturned()); }
  bool attemptHeld(const std::string& fingerprint) const;
  bool addsUnknownMonitors() const;
};

}  // namespace tw
