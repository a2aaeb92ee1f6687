#pragma once

#include <limits>
#include <map>
#include <string>

#include "observation/host_observation_stamp.hpp"

namespace tw {

// Which parts of each Mac must be read again, judged from successive change
// stamps, and when a full re-read is due whatever the stamps say.
struct ObservationSchedule {
  // The parts of one Mac whose stamp changed.
  struct Changes {
    bool settings = false;
    bool geometry = false;
    bool desk = false;

    friend bool operator==(const Changes&, const Changes&) = default;
  };

  std::map<std::string, HostObservationStamp> stamps;  // by address; "" is this Mac
  double lastAudit = -std::numeric_limits<double>::infinity();

  // Stores the stamp. A Mac seen for the first time, or a new helper process
  // (whose tokens cannot be compared with the old ones), is read whole.
  Changes receive(const HostObservationStamp& stamp, const std::string& address);
  // Forgets a Mac whose request failed, so that its next stamp counts as new.
  void lost(const std::string& address) { stamps.erase(address); }
  // Whether a full re-read is due: every 300 s, every 10 s while unhealthy,
  // and at once when the clock went back. Records the audit when it is due.
  bool auditDue(double now, bool healthy);
};

}  // namespace tw
