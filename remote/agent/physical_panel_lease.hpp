#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/agent/physical_panel_failure.hpp"
#include "remote/agent/physical_panel_request.hpp"
#include "remote/agent/physical_panel_result.hpp"
#include "remote/agent/physical_panel_transport.hpp"

namespace tw {

// Puts the panels of one request to sleep, watches the conditions under which
// they may stay asleep, and wakes them again. Everything about the request is
// validated before the first panel is touched; only an external, independent
// panel that is on and supports the mode is touched; every write is read back;
// and waking touches only panels this lease slept that are still in the mode
// it set, so a panel the user woke or changed meanwhile is left alone.
//
// One lease per worker, used from one thread, synchronous; it has no timer of
// its own: the worker calls `check` while the panels sleep. Releasing a lease
// that still holds the idle-sleep assertion finishes it with "deinit".
class PhysicalPanelLease {
 public:
  // A lease that touches nothing yet. `transport` and `clock` must outlive
  // it; the clock gives wall time for the checks within `begin` and the
  // uptime of the lease's monotonic deadline.
  PhysicalPanelLease(PhysicalPanelRequest request, PhysicalPanelTransport& transport, const platform::Clock& clock);
  ~PhysicalPanelLease();
  PhysicalPanelLease(const PhysicalPanelLease&) = delete;
  PhysicalPanelLease& operator=(const PhysicalPanelLease&) = delete;

  // `now` is wall time in seconds since 1970; `cancelled` answers whether the
  // owner went away or asked to stop, and is asked at every check. A failure
  // before the first change comes back as it is; one after it has rolled back
  // and comes back as a `PhysicalPanelBeginFailure`.
  Expected<PhysicalPanelResult, PhysicalPanelError> begin(double now, const std::function<bool()>& cancelled);
  // Succeeds while the lease may go on: not cancelled, before both deadlines,
  // the console session unlocked and the work display unchanged.
  Expected<void, PhysicalPanelError> check(double now, bool cancelled);
  // Wakes what this lease slept and releases the assertion; reports a panel
  // whose waking cannot be confirmed instead of failing. A second call
  // touches nothing and answers "ended": a caller keeps the first result.
  PhysicalPanelResult finish(const std::string& reason);

  const PhysicalPanelRequest& request() const { return request_; }
  const std::map<std::string, uint16_t>& original() const { return original_; }
  const std::map<std::string, PhysicalPanelPower>& owned() const { return owned_; }
  const std::optional<PhysicalPanelWorkState>& work() const { return work_; }
  bool asserted() const { return asserted_; }
  std::optional<double> monotonicDeadline() const { return monotonicDeadline_; }

 private:
  Expected<void, PhysicalPanelError> validate(double now) const;
  // A check at the current wall time with a fresh answer of `cancelled`.
  Expected<void, PhysicalPanelError> checkNow(const std::function<bool()>& cancelled);
  Expected<void, PhysicalPanelError> inspect(const PhysicalPanelChoice& panel, const std::function<bool()>& cancelled);
  Expected<void, PhysicalPanelError> sleep(const PhysicalPanelChoice& panel, const std::function<bool()>& cancelled);
  // Wakes one owned panel; false when its waking cannot be confirmed.
  bool wake(const std::string& uuid);
  bool sameSession(bool requireUnlocked);
  std::vector<std::string> panelUUIDs() const;
  double wallNow() const;
  double uptime() const;

  PhysicalPanelTransport& transport_;
  const platform::Clock& clock_;
  const PhysicalPanelRequest request_;
  std::map<std::string, uint16_t> original_;
  std::map<std::string, PhysicalPanelPower> owned_;
  std::optional<PhysicalPanelWorkState> work_;
  bool asserted_ = false;
  std::optional<double> monotonicDeadline_;
};

}  // namespace tw
