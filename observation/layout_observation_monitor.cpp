#include "observation/layout_observation_monitor.hpp"

#include <algorithm>
#include <iterator>

#include "desk/display_identity_catalog.hpp"
#include "geometry/arrangement_validation.hpp"
#include "geometry/display_priority.hpp"
#include "geometry/external_layout.hpp"

namespace tw {
namespace {

using MonitorKeys = LayoutObservationMonitor::Keys;

// How long a fingerprint must hold before a change in progress is acted on,
// and before an arrangement with no change in progress is adopted.
constexpr double kChangeStability = 1.0;
constexpr double kAdoptionStability = 0.25;

constexpr size_t kMaxReferenceScreens = 128;
constexpr double kReferencePositionTolerance = 1.0;
constexpr size_t kHelperlessGroupSize = 3;

constexpr std::string_view kReturnablePrefix = "edid:";

// True only when at least `seconds` have passed; a clock that went back or a
// difference that is not a number counts as too short, so it means waiting.
bool heldFor(double now, double since, double seconds) { return now - since >= seconds; }

bool keysInclude(const MonitorKeys& outer, const MonitorKeys& inner) {
  return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

MonitorKeys keysMinus(const MonitorKeys& a, const MonitorKeys& b) {
  MonitorKeys out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

MonitorKeys keysIntersection(const MonitorKeys& a, const MonitorKeys& b) {
  MonitorKeys out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

MonitorKeys returnableExternals(MonitorKeys ids) {
  std::erase_if(ids, [](const std::string& id) { return !id.starts_with(kReturnablePrefix); });
  return ids;
}

// Monitors of `previous` that appeared in `current`, or that were there
// before and now belong to another Mac.
MonitorKeys arrivedOrMoved(const MonitorKeys& previous, const MonitorKeys& current) {
  using M = LayoutObservationMonitor;
  MonitorKeys arrived = keysMinus(M::physical(current), M::physical(previous));
  const MonitorKeys moved =
      keysIntersection(M::physical(previous), M::physical(keysMinus(M::owners(current), M::owners(previous))));
  arrived.insert(moved.begin(), moved.end());
  return arrived;
}

// The key with a temporary identity that the catalog now recognises replaced
// by that monitor's identifier; any other key as it is.
std::string canonicalKey(const std::string& key, const DisplayIdentityCatalog& catalog) {
  const size_t bar = key.find('|');
  if (bar == std::string::npos) return key;
  const std::string_view identity = std::string_view(key).substr(0, bar);
  const std::string_view screen = std::string_view(key).substr(bar + 1);
  const size_t slash = screen.find('/');
  if (slash == std::string_view::npos || screen.find('/', slash + 1) != std::string_view::npos) return key;
  const std::string_view device = screen.substr(0, slash);
  const std::string_view uuid = screen.substr(slash + 1);
  if (device.empty() || uuid.empty()) return key;
  if (identity != "unregistered:" + std::string(device) + ":" + std::string(uuid)) return key;

  const auto known = catalog.physicalIDForTemporaryKey(identity);
  if (!known || known->empty() || isTemporaryKey(*known) || known->find('|') != std::string::npos) return key;
  return *known + "|" + std::string(screen);
}

bool hasTrustedPrefix(const std::string& id) {
  return !id.starts_with("builtin:") && !isTemporaryKey(id) && !id.starts_with("unverified:");
}

// Whether a returning screen stands where the saved arrangement had it: the
// same size, and each coordinate within a point.
bool atSavedFrame(const Screen& screen, const std::map<std::string, Frame>& saved) {
  const auto it = saved.find(screen.physicalID);
  if (it == saved.end()) return false;
  const Frame& s = it->second;
  return std::abs(s.x - screen.frame.x) <= kReferencePositionTolerance &&
         std::abs(s.y - screen.frame.y) <= kReferencePositionTolerance && s.width == screen.frame.width &&
         s.height == screen.frame.height;
}

// A Mac without a helper that shows at least three screens, one of them a
// verified monitor of `ids`: only such a group needs a return reference,
// because its screens cannot be moved back one by one.
bool hasHelperlessReturningGroup(const std::vector<Screen>& screens, const MonitorKeys& ids) {
  std::map<std::string, std::vector<const Screen*>> byDevice;
  for (const Screen& s : screens) byDevice[s.device].push_back(&s);
  for (const auto& [device, group] : byDevice) {
    if (group.size() < kHelperlessGroupSize) continue;
    const bool helperless = std::none_of(group.begin(), group.end(), [](const Screen* s) { return s->helperAvailable; });
    const bool returning = std::any_of(group.begin(), group.end(), [&](const Screen* s) {
      return s->verifiedIdentity && ids.count(s->physicalID);
    });
    if (helperless && returning) return true;
  }
  return false;
}

}  // namespace

std::string LayoutObservationMonitor::physical(std::string_view key) {
  while (!key.empty()) {
    const size_t bar = key.find('|');
    const std::string_view piece = key.substr(0, bar);
    if (!piece.empty()) return std::string(piece);
    if (bar == std::string_view::npos) break;
    key.remove_prefix(bar + 1);
  }
  return {};
}

LayoutObservationMonitor::Keys LayoutObservationMonitor::physical(const Keys& keys) {
  Keys out;
  for (const std::string& key : keys) out.insert(physical(key));
  return out;
}

std::string LayoutObservationMonitor::owners(std::string_view key) {
  const size_t bar = key.find('|');
  if (bar == std::string_view::npos) return std::string(key);
  std::string_view screen = key.substr(bar + 1);
  // The first non-empty piece between "/" is the device.
  std::string_view device;
  while (device.empty() && !screen.empty()) {
    const size_t slash = screen.find('/');
    device = screen.substr(0, slash);
    screen = slash == std::string_view::npos ? std::string_view() : screen.substr(slash + 1);
  }
  return std::string(key.substr(0, bar)) + "|" + std::string(device);
}

LayoutObservationMonitor::Keys LayoutObservationMonitor::owners(const Keys& keys) {
  Keys out;
  for (const std::string& key : keys) out.insert(owners(key));
  return out;
}

LayoutObservationMonitor::Decision LayoutObservationMonitor::observe(const Keys& observed,
                                                                     const std::string& fingerprint, bool complete,
                                                                     double now, bool allowReconciliation,
                                                                     const Keys& qualifiedExternalIDs) {
  if (!complete) return Decision::wait;

  if (!allowReconciliation) {
    reconciliationDeferred = true;
  } else if (reconciliationDeferred) {
    // Whatever settled while a helper was away was not seen whole: the
    // stability wait starts over.
    reconciliationDeferred = false;
    candidate.reset();
  }

  if (!topology) {
    topology = observed;
    candidate = fingerprint;
    since = now;
    return Decision::wait;
  }
  if (*topology != observed) {
    membershipChange(observed, fingerprint, now, qualifiedExternalIDs);
    return Decision::wait;
  }

  qualifiedReturns = keysIntersection(qualifiedExternalIDs, returningExternals);

  if (candidate != fingerprint) {
    if (attempted && verified && *verified != fingerprint) verified.reset();
    candidate = fingerprint;
    since = now;
    return Decision::wait;
  }
  if (!allowReconciliation) return Decision::wait;

  if (original) {
    if (!heldFor(now, since, kChangeStability)) return Decision::wait;
    if (attempted) {
      if (attemptHeld(fingerprint)) reset(observed, fingerprint);
      return Decision::wait;
    }
    if (canRestore()) {
      attempted = true;
      accepted = fingerprint;
      return Decision::restore;
    }
    if (temporaryRepairAttempted || !addsUnknownMonitors()) return Decision::wait;
    if (temporarySettingsAttempted) {
      temporaryRepairAttempted = true;
      return Decision::repair;
    }
    temporarySettingsAttempted = true;
    // The next observation restarts the stability wait before a repair.
    candidate.reset();
    return Decision::restoreSettings;
  }

  if (!heldFor(now, since, kAdoptionStability) || accepted == fingerprint) return Decision::wait;
  accepted = fingerprint;
  return Decision::adopt;
}

void LayoutObservationMonitor::membershipChange(const Keys& observed, const std::string& fingerprint, double now,
                                                const Keys& qualifiedExternalIDs) {
  // Several changes in a row are one change: the first `original` stays.
  if (!original) original = topology;
  returningExternals = returnableExternals(keysIntersection(physical(*original), arrivedOrMoved(*topology, observed)));
  qualifiedReturns = keysIntersection(qualifiedExternalIDs, returningExternals);
  topology = observed;
  attempted = false;
  verified.reset();
  candidate = fingerprint;
  since = now;
  temporaryRepairAttempted = false;
  temporarySettingsAttempted = false;
}

void LayoutObservationMonitor::recordMembershipChange(const Keys& observed, const std::string& fingerprint,
                                                      double now) {
  if (!topology || *topology == observed) return;
  reconciliationDeferred = true;
  membershipChange(observed, fingerprint, now, {});
}

void LayoutObservationMonitor::reset(const Keys& observed, const std::string& fingerprint) {
  topology = observed;
  original.reset();
  candidate = fingerprint;
  accepted = fingerprint;
  attempted = false;
  verified.reset();
  temporaryRepairAttempted = false;
  temporarySettingsAttempted = false;
  externalAnchors.reset();
  returnReference.reset();
  returnReferencePending = false;
  reconciliationDeferred = false;
  returningExternals.clear();
  qualifiedReturns.clear();
}

void LayoutObservationMonitor::applied(const Keys& observed, const std::string& fingerprint, bool explicitly) {
  if (explicitly || !original) {
    reset(observed, fingerprint);
    return;
  }
  // An automatic apply during a change: the change stays open until the
  // arrangement it produced holds.
  topology = observed;
  attempted = true;
  verified = fingerprint;
  candidate.reset();
  accepted = fingerprint;
}

void LayoutObservationMonitor::noteNativeTopologyTransition() {
  if (original || !topology) return;
  original = topology;
  attempted = false;
  verified.reset();
  candidate.reset();
}

void LayoutObservationMonitor::expectSavedReturn(const Keys& expected) {
  if (original) return;
  original = topology && !keysMinus(*topology, expected).empty() ? *topology : expected;
  attempted = false;
  verified.reset();
  candidate.reset();
}

Expected<std::map<std::string, Frame>, QuorvaneError> LayoutObservationMonitor::rememberExternalAnchors(
    const std::vector<Screen>& screens) {
  if (!original) return std::map<std::string, Frame>{};
  ConnectionExternalAnchors anchors = externalAnchors.value_or(ConnectionExternalAnchors{});
  if (auto remembered = anchors.remember(screens, *original); !remembered) return Unexpected{remembered.error()};
  externalAnchors = std::move(anchors);
  return externalAnchors->positions();
}

void LayoutObservationMonitor::rememberReturnReference(const std::vector<Screen>& screens,
                                                       const std::map<std::string, Frame>& saved, double now) {
  returnReferencePending = false;
  if (returnReference || reconciliationDeferred || screens.size() > kMaxReferenceScreens || !topology ||
      *topology != ExternalLayout::topology(screens) || !ApplyLayout::validate(screens)) {
    return;
  }

  const Keys ids = physical(original ? *original : *topology);
  std::vector<const Screen*> returning;
  for (const Screen& s : screens) {
    if (s.verifiedIdentity && !DisplayPriority::builtIn(s) && ids.count(s.physicalID)) returning.push_back(&s);
  }
  if (returning.empty()) return;

  for (const std::string& id : ids) {
    if (!saved.count(id) || !hasTrustedPrefix(id)) continue;
    const bool shown = std::any_of(returning.begin(), returning.end(), [&](const Screen* s) { return s->physicalID == id; });
    if (!shown) return;
  }
  if (!std::all_of(returning.begin(), returning.end(), [&](const Screen* s) { return atSavedFrame(*s, saved); })) {
    return;
  }
  if (!hasHelperlessReturningGroup(screens, ids)) return;

  if (candidate && *candidate == ExternalLayout::fingerprint(screens) && heldFor(now, since, kChangeStability)) {
    returnReference = screens;
  } else {
    returnReferencePending = true;
  }
}

void LayoutObservationMonitor::reconcileIdentities(const DisplayIdentityCatalog& catalog) {
  const auto canonical = [&](const Keys& keys) {
    Keys out;
    for (const std::string& key : keys) out.insert(canonicalKey(key, catalog));
    return out;
  };
  if (topology) topology = canonical(*topology);
  if (!original) return;
  Keys reconciled = canonical(*original);
  if (reconciled == *original) return;
  original = std::move(reconciled);
  if (externalAnchors) {
    // A monitor now known to be part of the starting topology is no longer
    // new to this change.
    const Keys ids = physical(*original);
    std::erase_if(externalAnchors->entries,
                  [&](const ConnectionExternalAnchors::Entry& e) { return ids.count(e.physicalID) > 0; });
  }
}

void LayoutObservationMonitor::resume(const Episode& stored) {
  original = Keys(stored.original.begin(), stored.original.end());
  topology = Keys(stored.current.begin(), stored.current.end());
  attempted = stored.attempted;
  verified = stored.verified;
  candidate.reset();
  accepted.reset();
  temporaryRepairAttempted = stored.temporaryRepairAttempted.value_or(false);
  temporarySettingsAttempted = stored.temporarySettingsAttempted.value_or(false);
  externalAnchors = stored.externalAnchors;
  returnReference = stored.returnReference;
  returnReferencePending = false;
  // The stored list is only a claim: keep what the two topologies confirm.
  const std::vector<std::string> claimed = stored.returningExternals.value_or(std::vector<std::string>{});
  returningExternals = returnableExternals(
      keysIntersection(keysIntersection(physical(*original), physical(*topology)), Keys(claimed.begin(), claimed.end())));
  qualifiedReturns.clear();
}

std::optional<LayoutObservationMonitor::Episode> LayoutObservationMonitor::episode() const {
  if (!original || !topology) return std::nullopt;
  Episode e;
  e.original.assign(original->begin(), original->end());
  e.current.assign(topology->begin(), topology->end());
  e.attempted = attempted;
  e.verified = verified;
  e.temporaryRepairAttempted = temporaryRepairAttempted;
  e.externalAnchors = externalAnchors;
  e.temporarySettingsAttempted = temporarySettingsAttempted;
  e.returnReference = returnReference;
  if (!returningExternals.empty()) e.returningExternals.emplace(returningExternals.begin(), returningExternals.end());
  return e;
}

LayoutObservationMonitor::Episode LayoutObservationMonitor::Episode::fromJson(const json::Json& j) {
  Episode e;
  e.original = json::required<std::vector<std::string>>(j, "original");
  e.current = json::required<std::vector<std::string>>(j, "current");
  e.attempted = json::required<bool>(j, "attempted");
  e.verified = json::optional<std::string>(j, "verified");
  e.temporaryRepairAttempted = json::optional<bool>(j, "temporaryRepairAttempted");
  e.externalAnchors = json::optional<ConnectionExternalAnchors>(j, "externalAnchors");
  e.temporarySettingsAttempted = json::optional<bool>(j, "temporarySettingsAttempted");
  e.returnReference = json::optional<std::vector<Screen>>(j, "returnReference");
  e.returningExternals = json::optional<std::vector<std::string>>(j, "returningExternals");
  return e;
}

json::Json LayoutObservationMonitor::Episode::toJson() const {
  json::Json j = json::Json::object();
  json::put(j, "original", original);
  json::put(j, "current", current);
  json::put(j, "attempted", attempted);
  json::put(j, "verified", verified);
  json::put(j, "temporaryRepairAttempted", temporaryRepairAttempted);
  json::put(j, "externalAnchors", externalAnchors);
  json::put(j, "temporarySettingsAttempted", temporarySettingsAttempted);
  json::put(j, "returnReference", returnReference);
  if (returningExternals && !returningExternals->empty()) json::put(j, "returningExternals", *returningExternals);
  return j;
}

bool LayoutObservationMonitor::needsConfirmation() const {
  if (reconciliationDeferred) return false;
  if (returnReferencePending) return true;
  if (original && attempted) return verified && topology && keysInclude(owners(*topology), owners(*original));
  if (original) {
    if (!topology) return false;
    if (oldMonitorsBack() || qualifiedSubsetReturned()) return true;
    if (temporaryRepairAttempted) return false;
    return addsUnknownMonitors();
  }
  return candidate != accepted;
}

bool LayoutObservationMonitor::oldMonitorsBack() const {
  return original && topology && keysInclude(physical(*topology), physical(*original));
}

bool LayoutObservationMonitor::qualifiedSubsetReturned() const {
  return original && topology && !qualifiedReturns.empty() && keysInclude(physical(*original), physical(*topology));
}

bool LayoutObservationMonitor::attemptHeld(const std::string& fingerprint) const {
  return verified == fingerprint && original && topology && keysInclude(owners(*topology), owners(*original));
}

bool LayoutObservationMonitor::addsUnknownMonitors() const {
  return original && topology && !keysMinus(*topology, *original).empty();
}

}  // namespace tw
