#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "remote/control/control_publication_plan.hpp"
#include "remote/control/control_publication_screen.hpp"
#include "remote/control/control_work_publication_binding.hpp"
#include "remote/host/remote_command.hpp"
#include "remote/protocol/remote_error.hpp"

namespace tw {

// Making a publication plan for a display command, and checking later that
// the displays it was made against still stand. Each check refuses with one
// code for one kind of fault: protocolError for arguments of the wrong shape,
// forbidden for a command or screen list that does not fit the owner's
// displays, the grant groups or the work binding, indeterminate for a reset
// while a rotation is unknown, conflict for displays that changed since.
// Checks never repair what they are given. Pure; safe from any thread.
struct ControlPublicationPlanning {
  // Whether the command needs a plan: every geometry action, except a
  // rotation change that only saves the baseline and an agent-mode change
  // that does not turn it on.
  static bool requiresApproval(const RemoteCommand& command);

  // The plan, or nothing for a command that needs none. `work` is kept for
  // "setAgentMode" only; the binding's own error passes through.
  static Expected<std::optional<ControlPublicationPlan>, RemoteError> make(
      const RemoteCommand& command, std::string_view ownerID, const std::vector<ControlPublicationScreen>& currentScreens,
      const std::set<std::string>& sharedReads, const std::optional<ControlWorkPublicationBinding>& work);

  // Whether `plan` still describes the owner's current displays: a changed
  // rotation counts for nothing, a changed display number does. With an
  // allocation token, the plan's work display is the one extra screen.
  static Expected<void, RemoteError> requireCurrent(const ControlPublicationPlan& plan, std::string_view ownerID,
                                                    const std::vector<ControlPublicationScreen>& currentScreens,
                                                    const std::optional<std::string>& allocationToken);

  // The digest of the command exactly as received: {"action","arguments",
  // "operationId"} in the canonical form with "/" escaped, hashed with
  // SHA-256 and written as unpadded base64url.
  static Expected<std::string, RemoteError> commandDigest(const RemoteCommand& command);
};

}  // namespace tw
