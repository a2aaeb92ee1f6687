#include "remote/agent/physical_panel_lease.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <utility>

namespace tw {
namespace {

// A lease lasts at most this long from its begin.
constexpr double kLeaseMaximumSeconds = 300;
constexpr size_t kLeaseMaximumPanels = 8;

double leaseSeconds(platform::Clock::Nanoseconds time) { return std::chrono::duration<double>(time).count(); }

Unexpected<PhysicalPanelError> leaseFailure(PhysicalPanelFailure failure) {
  return Unexpected{PhysicalPanelError(std::move(failure))};
}

}  // namespace

PhysicalPanelLease::PhysicalPanelLease(PhysicalPanelRequest request, PhysicalPanelTransport& transport,
                                       const platform::Clock& clock)
    : transport_(transport), clock_(clock), request_(std::move(request)) {}

PhysicalPanelLease::~PhysicalPanelLease() {
  if (!asserted_) return;
  try {
    finish("deinit");
  } catch (...) {
    // Waking is reported, never thrown; a transport that throws anyway must
    // not take the worker down from a destructor.
  }
}

Expected<PhysicalPanelResult, PhysicalPanelError> PhysicalPanelLease::begin(double now,
                                                                            const std::function<bool()>& cancelled) {
  if (auto valid = validate(now); !valid) return Unexpected{valid.error()};
  monotonicDeadline_ = uptime() + (request_.expiresAt - now);
  if (auto holds = check(now, cancelled()); !holds) return Unexpected{holds.error()};
  auto work = transport_.workState(request_.workDisplayUUID);
  if (!work) return Unexpected{work.error()};
  work_ = std::move(*work);
  for (const auto& panel : request_.panels) {
    if (auto inspected = inspect(panel, cancelled); !inspected) return Unexpected{inspected.error()};
  }

  if (request_.readOnly) return PhysicalPanelResult{"qualified", panelUUIDs(), {}, std::nullopt};

  // From here on a failure wakes what was slept before it is reported.
  auto slept = [&]() -> Expected<void, PhysicalPanelError> {
    if (auto holds = checkNow(cancelled); !holds) return holds;
    if (auto prevented = transport_.preventIdleSystemSleep(); !prevented) return prevented;
    asserted_ = true;
    for (const auto& panel : request_.panels) {
      if (auto done = sleep(panel, cancelled); !done) return done;
    }
    return {};
  }();
  if (!slept) {
    std::string cause = slept.error().text();
    return Unexpected{PhysicalPanelError(PhysicalPanelBeginFailure{std::move(cause), finish("beginFailed")})};
  }
  return PhysicalPanelResult{"active", panelUUIDs(), {}, std::nullopt};
}

Expected<void, PhysicalPanelError> PhysicalPanelLease::validate(double now) const {
  const auto invalid = leaseFailure(PhysicalPanelFailure::invalidRequest());
  const double expiresAt = request_.expiresAt;
  if (!std::isfinite(expiresAt) || !(now < expiresAt) || !(expiresAt <= now + kLeaseMaximumSeconds)) return invalid;
  if (request_.sessionID.empty() || request_.sessionEpoch.empty() || request_.profileRevision.empty() ||
      request_.workDisplayUUID.empty()) {
    return invalid;
  }
  if (request_.panels.empty() || request_.panels.size() > kLeaseMaximumPanels) return invalid;
  std::set<std::string> seen;
  for (const auto& panel : request_.panels) {
    if (!seen.insert(panel.uuid).second) return invalid;
  }
  for (const auto& panel : request_.panels) {
    if (panel.uuid == request_.workDisplayUUID || panel.uuid.empty() || panel.mode == PhysicalPanelPower::on) {
      return invalid;
    }
  }
  for (const auto& panel : request_.panels) {
    if (std::find(request_.locallyQualified.begin(), request_.locallyQualified.end(), panel) ==
        request_.locallyQualified.end()) {
      return invalid;
    }
  }
  return {};
}

Expected<void, PhysicalPanelError> PhysicalPanelLease::check(double now, bool cancelled) {
  // Written so that a time that cannot be compared (NaN) ends the lease too.
  const bool pastWall = !(now < request_.expiresAt);
  const bool pastUptime = monotonicDeadline_ && !(uptime() < *monotonicDeadline_);
  if (cancelled || pastWall || pastUptime) return leaseFailure(PhysicalPanelFailure::cancelled());
  if (!sameSession(true)) return leaseFailure(PhysicalPanelFailure::sessionChanged());
  if (work_) {
    auto current = transport_.workState(request_.workDisplayUUID);
    if (!current) return Unexpected{current.error()};
    if (current->uuid != work_->uuid || current->fingerprint != work_->fingerprint) {
      return leaseFailure(PhysicalPanelFailure::workDisplayChanged());
    }
  }
  return {};
}

Expected<void, PhysicalPanelError> PhysicalPanelLease::checkNow(const std::function<bool()>& cancelled) {
  return check(wallNow(), cancelled());
}

Expected<void, PhysicalPanelError> PhysicalPanelLease::inspect(const PhysicalPanelChoice& panel,
                                                               const std::function<bool()>& cancelled) {
  if (auto holds = checkNow(cancelled); !holds) return holds;
  auto info = transport_.inspect(panel.uuid);
  if (!info) return Unexpected{info.error()};
  if (!info->external || !info->independent || info->power != rawValue(PhysicalPanelPower::on) ||
      info->maximum < rawValue(panel.mode)) {
    return leaseFailure(PhysicalPanelFailure::unsupported(panel.uuid));
  }
  original_[panel.uuid] = info->power;
  return {};
}

Expected<void, PhysicalPanelError> PhysicalPanelLease::sleep(const PhysicalPanelChoice& panel,
                                                             const std::function<bool()>& cancelled) {
  if (auto holds = checkNow(cancelled); !holds) return holds;
  auto before = transport_.power(panel.uuid);
  if (!before) return Unexpected{before.error()};
  const auto original = original_.find(panel.uuid);
  if (original == original_.end() || *before != original->second) {
    return leaseFailure(PhysicalPanelFailure::readback(panel.uuid));
  }
  if (auto holds = checkNow(cancelled); !holds) return holds;
  // Owned before the write, so that a write that fails half-way is still woken.
  owned_[panel.uuid] = panel.mode;
  if (auto written = transport_.setPower(panel.uuid, panel.mode); !written) return written;
  auto after = transport_.power(panel.uuid);
  if (!after) return Unexpected{after.error()};
  if (*after != rawValue(panel.mode)) return leaseFailure(PhysicalPanelFailure::readback(panel.uuid));
  return checkNow(cancelled);
}

PhysicalPanelResult PhysicalPanelLease::finish(const std::string& reason) {
  std::vector<std::string> recoveryFailures;
  if (sameSession(false)) {
    // Reverse order: the last panel slept is the first woken.
    for (auto panel = request_.panels.rbegin(); panel != request_.panels.rend(); ++panel) {
      const auto owned = owned_.find(panel->uuid);
      if (owned == owned_.end()) continue;
      const auto current = transport_.power(panel->uuid);
      if (!current) {
        recoveryFailures.push_back(panel->uuid);
        continue;
      }
      // Someone else woke or changed it: it is theirs now.
      if (*current != rawValue(owned->second)) continue;
      if (!wake(panel->uuid)) recoveryFailures.push_back(panel->uuid);
    }
  } else {
    // Waking is no longer allowed for this session: nothing is touched.
    for (const auto& [uuid, mode] : owned_) recoveryFailures.push_back(uuid);
  }
  owned_.clear();
  if (asserted_) {
    transport_.releaseIdleSystemSleep();
    asserted_ = false;
  }
  std::string state = recoveryFailures.empty() ? "ended" : "recoveryFailed";
  return PhysicalPanelResult{std::move(state), panelUUIDs(), std::move(recoveryFailures), reason};
}

bool PhysicalPanelLease::wake(const std::string& uuid) {
  if (!sameSession(false)) return false;
  if (!transport_.setPower(uuid, PhysicalPanelPower::on)) return false;
  const auto after = transport_.power(uuid);
  const auto original = original_.find(uuid);
  return after && original != original_.end() && *after == original->second;
}

std::vector<std::string> PhysicalPanelLease::panelUUIDs() const {
  std::vector<std::string> uuids;
  for (const auto& panel : request_.panels) uuids.push_back(panel.uuid);
  return uuids;
}

bool PhysicalPanelLease::sameSession(bool requireUnlocked) {
  return transport_.sameSession(request_.userID, request_.sessionID, request_.sessionEpoch, request_.auditID,
                                requireUnlocked);
}

double PhysicalPanelLease::wallNow() const { return leaseSeconds(clock_.wallNow()); }

double PhysicalPanelLease::uptime() const { return leaseSeconds(clock_.uptime()); }

}  // namespace tw
