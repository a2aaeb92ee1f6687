// The local status mode: what decides, on this Mac, whether it can be
// controlled remotely, as the background executable's own process sees it.

#include <string>

#include "remote/host/remote_console_scope.hpp"
#include "remote_modes/remote_mac_configuration.hpp"

namespace tw {

nlohmann::json RemoteMacConfiguration::localStatusResult(const RemoteModeEnvironment& environment) {
  // A plain json keeps its keys sorted. None of the readings fails: each
  // has its own answer for what it cannot read.
  return nlohmann::json{
      {"console", std::string(rawValue(environment.currentConsole().state))},
      {"panelRecovery", environment.readRecovery().state},
      {"panelRecoveryInstruction", std::string(panelRecoveryInstruction)},
      {"physicalOffAgentMode", "unsupported"},
      {"screenPermission", environment.screenCaptureAllowed()},
      {"unlock", "unsupported"},
  };
}

}  // namespace tw
