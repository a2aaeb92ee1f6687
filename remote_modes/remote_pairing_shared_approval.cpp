#include "remote_modes/remote_pairing_shared_approval.hpp"

#include <optional>
#include <utility>

#include "remote/agent/remote_agent_mode_controller.hpp"
#include "remote_modes/remote_mode_environment.hpp"

namespace tw {
namespace {

// The environment travels as a value: the coroutine outlives the call that
// made it.
QCoro::Task<Expected<bool, RemoteError>> approve(RemoteSharedAuthority::Environment environment,
                                                 RemoteConfiguration configuration, RemotePin controller) {
  auto prepared = RemoteSharedAuthority::prepare(environment, configuration, controller.id(), controller.caps,
                                                 std::nullopt, std::nullopt);
  if (!prepared) co_return Unexpected{prepared.error()};
  if (!*prepared) co_return false;
  auto published = RemoteSharedAuthority::publishNative(environment, **prepared, configuration);
  if (!published) co_return Unexpected{published.error()};
  co_return true;
}

}  // namespace

RemoteSharedAuthority::Environment RemotePairingSharedApproval::environment(const RemoteModeEnvironment& mode) {
  RemoteSharedAuthority::Environment environment(RemoteAgentModeController::registrationEnvironment(mode.directory));
  environment.currentConsole = mode.currentConsole;
  environment.controlDirectory = mode.directory.string();
  environment.showAlert = mode.showAlert;
  environment.clock = mode.clock;
  return environment;
}

RemotePairingMode::SharedApproval RemotePairingSharedApproval::through(RemoteSharedAuthority::Environment environment) {
  return [environment = std::move(environment)](RemoteConfiguration configuration, RemotePin controller) {
    return approve(environment, std::move(configuration), std::move(controller));
  };
}

}  // namespace tw
