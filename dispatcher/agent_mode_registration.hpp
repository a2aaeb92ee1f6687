#pragma once

#include "remote/agent/remote_agent_mode_controller.hpp"
#include "remote/checks/control_work_publication_registration.hpp"

namespace tw {

// The registered work display as the agent mode controller of `agent` will
// find it: the profiles of its state directory, the panel profile checked
// against the displays, host and console that controller reads. The
// admission of "setAgentMode" binds the identity read here, and the start
// then checks the same profiles on the same Mac, so the two can only
// disagree when the desk itself changed in between.
ControlWorkPublicationRegistration::Environment agentModeRegistration(const RemoteAgentModeController::Environment& agent);

}  // namespace tw
