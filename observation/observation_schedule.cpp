#include "observation/observation_schedule.hpp"

#include <utility>

namespace tw {
namespace {

constexpr double kHealthyAuditInterval = 300;
constexpr double kUnhealthyAuditInterval = 10;

}  // namespace

ObservationSchedule::Changes ObservationSchedule::receive(const HostObservationStamp& stamp,
                                                          const std::string& address) {
  auto [entry, inserted] = stamps.try_emplace(address, stamp);
  if (inserted) return {true, true, true};
  const HostObservationStamp previous = std::exchange(entry->second, stamp);
  if (previous.session != stamp.session) return {true, true, true};

  // Without a geometry token nothing says the geometry stayed; whether the
  // displays sleep changes what the geometry read returns.
  const bool geometryHeld =
      previous.geometry && stamp.geometry && *previous.geometry == *stamp.geometry &&
      previous.displaysAsleep == stamp.displaysAsleep;
  return {previous.settings != stamp.settings, !geometryHeld, previous.desk != stamp.desk};
}

bool ObservationSchedule::auditDue(double now, bool healthy) {
  const double interval = healthy ? kHealthyAuditInterval : kUnhealthyAuditInterval;
  if (now < lastAudit || now - lastAudit >= interval) {
    lastAudit = now;
    return true;
  }
  return false;
}

}  // namespace tw
