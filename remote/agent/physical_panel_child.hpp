#pragma once

#include <sys/types.h>

#include <string>

#include "base/expected.hpp"
#include "platform/runtime/processes/unique_fd.hpp"
#include "remote/agent/physical_panel_failure.hpp"

namespace tw::RemotePhysicalPanelProvider {

// A copy of the application in one of the panel child modes, with this
// process's ends of the pipes on its standard input and output; its standard
// error goes to the null device and it holds no other descriptor of ours.
struct PanelChild {
  pid_t process = -1;
  platform::UniqueFd input;
  platform::UniqueFd output;
};

// Starts `executable` with the single argument `mode`. A platform error when
// the pipes cannot be made or the child cannot be started.
Expected<PanelChild, PhysicalPanelError> startPanelChild(const std::string& executable, const std::string& mode);

// Whether the child has not ended yet; once it has, it is reaped and `ended`
// is set, so later calls answer at once.
bool panelChildRunning(pid_t process, bool& ended);

}  // namespace tw::RemotePhysicalPanelProvider
