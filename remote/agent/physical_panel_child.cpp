#include "remote/agent/physical_panel_child.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform/runtime/processes/pipe.hpp"
#include "platform/runtime/processes/spawn.hpp"

namespace tw::RemotePhysicalPanelProvider {

namespace {

Unexpected<PhysicalPanelError> childFailure(const char* what, int error) {
  return Unexpected{PhysicalPanelError(RemoteError(RemoteError::Platform{std::string(what) + ": " + std::strerror(error)}))};
}

}  // namespace

Expected<PanelChild, PhysicalPanelError> startPanelChild(const std::string& executable, const std::string& mode) {
  auto input = platform::makePipe();
  if (!input) return childFailure("pipe", input.error().value());
  auto output = platform::makePipe();
  if (!output) return childFailure("pipe", output.error().value());
  const auto pid =
      platform::spawnProgram(executable, {mode}, std::nullopt, {input->read.get(), output->write.get(), -1});
  if (!pid) return childFailure("launch", pid.error().value());
  // The child's ends close here: only the child holds them now.
  return PanelChild{*pid, std::move(input->write), std::move(output->read)};
}

bool panelChildRunning(pid_t process, bool& ended) {
  if (ended) return false;
  int status = 0;
  pid_t waited = 0;
  do {
    waited = ::waitpid(process, &status, WNOHANG);
  } while (waited < 0 && errno == EINTR);
  ended = waited != 0;
  return !ended;
}

}  // namespace tw::RemotePhysicalPanelProvider
