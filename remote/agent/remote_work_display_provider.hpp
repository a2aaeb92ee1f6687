#pragma once

#include <functional>
#include <optional>

#include "base/expected.hpp"
#include "remote/agent/remote_work_display_records.hpp"
#include "remote/control/remote_work_display_configuration.hpp"
#include "remote/protocol/remote_failure.hpp"

namespace tw {

// Asked while a creation runs, first with no allocation (before anything is
// made) and then with the new allocation: a failure stops the creation and
// is passed on. It is never kept beyond the call of `create`.
using RemoteWorkDisplayAdmission =
    std::function<Expected<void, RemoteFailure>(const std::optional<RemoteWorkDisplayAllocation>&)>;

// What makes, observes and removes virtual work displays. The manager holds
// exactly one.
class RemoteWorkDisplayProvider {
 public:
  virtual ~RemoteWorkDisplayProvider() = default;

  // Whether virtual displays can be made on this system.
  virtual RemoteWorkDisplayEligibility eligibility() = 0;
  virtual Expected<RemoteWorkDisplayAllocation, RemoteFailure> create(
      const RemoteWorkDisplayConfiguration& configuration) = 0;
  // By default: the admission with no allocation, `create`, then the
  // admission with the new allocation, which is destroyed again when the
  // admission refuses it.
  virtual Expected<RemoteWorkDisplayAllocation, RemoteFailure> create(
      const RemoteWorkDisplayConfiguration& configuration, const RemoteWorkDisplayAdmission& admission);
  // The live facts of the display, or nothing while the system does not list
  // it (yet, or any more).
  virtual Expected<std::optional<RemoteWorkDisplayObservation>, RemoteFailure> observe(
      const RemoteWorkDisplayAllocation& allocation) = 0;
  // Removes the display; quietly nothing for one the system or this provider
  // no longer has.
  virtual void destroy(const RemoteWorkDisplayAllocation& allocation) = 0;
};

}  // namespace tw
