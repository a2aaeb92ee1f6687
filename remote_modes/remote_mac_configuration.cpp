#include "remote_modes/remote_mac_configuration.hpp"

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdlib>

#include "bundle/app_build_scope.hpp"
#include "platform/runtime/processes/write_all.hpp"
#include "remote_modes/remote_mode_frame.hpp"
#include "remote_modes/remote_pairing_mode.hpp"
#include "remote_modes/remote_reset_mode.hpp"
#include "remote_modes/remote_revoke_mode.hpp"

namespace tw {

RemoteMacConfiguration::Recognition RemoteMacConfiguration::recognize(const Arguments& arguments,
                                                                      const AppBundle& main) {
  std::vector<std::string_view> claimed;
  for (const auto& argument : arguments) {
    if (argument.starts_with("--remote")) claimed.push_back(argument);
  }
  if (claimed.empty()) return {};
  const bool supported = std::find(options.begin(), options.end(), claimed.front()) != options.end();
  const bool alone = claimed.size() == 1 && arguments.size() == 2 && arguments[1] == claimed.front();
  if (!supported || !alone || !AppBuildScope::isBackground(main)) return {Recognition::Kind::refused, {}};
  return {Recognition::Kind::mode, std::string(claimed.front())};
}

bool RemoteMacConfiguration::handle(const Arguments& arguments, const AppBundle& main) {
  const auto recognition = recognize(arguments, main);
  if (recognition.kind == Recognition::Kind::none) return false;
  if (recognition.kind == Recognition::Kind::refused) {
    (void)platform::writeAll(STDERR_FILENO, argumentsMessage);
    std::exit(1);
  }
  if (handshakeRequested() && !waitForParent()) {
    (void)platform::writeAll(STDERR_FILENO, handshakeMessage);
    std::exit(1);
  }
  // The mode has written its one line when it returns; the process ends with
  // its status, never going on to start the agent.
  const std::string option = recognition.option;
  std::exit(RemoteModeEnvironment::runProcess(
      main, [option](const RemoteModeEnvironment& environment) { return run(option, environment); }));
}

bool RemoteMacConfiguration::handshakeRequested() {
  const char* value = std::getenv(handshakeVariable);
  return value != nullptr && std::string_view(value) == "1";
}

bool RemoteMacConfiguration::takesConsent(std::string_view option) { return option == pair || option == reset; }

QCoro::Task<int> RemoteMacConfiguration::run(std::string option, const RemoteModeEnvironment& environment) {
  if (option == localStatus) {
    // No folder, no lock, no input: it runs beside any other mode.
    const auto text = resultText(localStatusResult(environment));
    if (!text) {
      environment.writeError(failureLine(RemoteFailure::indeterminate));
      co_return 1;
    }
    environment.writeOutput(*text);
    environment.writeOutput("\n");
    co_return 0;
  }

  RemoteModeFrame frame(environment);
  if (auto locked = frame.lock(); !locked) co_return frame.fail(locked.error());
  // Disabling takes no consent and reads no request: it only withdraws
  // access, for any caller.
  if (option == disable) co_return co_await runDisable(frame);
  auto configuration = co_await frame.prepare(takesConsent(option));
  if (!configuration) co_return frame.fail(configuration.error());
  if (option == pair) {
    co_return co_await RemotePairingMode::run(frame, std::move(*configuration), environment.makeManagement,
                                              environment.sharedApproval);
  }
  if (option == revoke) co_return co_await RemoteRevokeMode::run(frame, std::move(*configuration));
  if (option == reset) co_return co_await RemoteResetMode::run(frame, std::move(*configuration));
  co_return frame.fail(RemoteFailure::unsupported);
}

}  // namespace tw
