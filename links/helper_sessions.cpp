#include "links/helper_sessions.hpp"

#include <utility>

#include "bundle/app_build_scope.hpp"
#include "contracts/mac_power_contract.hpp"
#include "links/ssh_connections.hpp"
#include "rpc/operation_names.hpp"
#include "platform/mac/services/tool.hpp"

namespace tw {
namespace {

constexpr double kTimeout = 45;
constexpr double kLegacyProbeInterval = 30;

}  // namespace

HelperSessions::Remote HelperSessions::Remote::standard() {
  // The remote line names the applications folder as this machine maps it,
  // so every Mac of one machine finds the same installation. Without that
  // folder there is no line: a literal macOS path is never passed on.
  const auto applications = platform::macPath("/Applications");
  const auto arguments = [](const std::string& address, const std::string& command) {
    return SSHConnections::shared().arguments(address, command);
  };
  if (!applications) return {arguments, Unexpected{QuorvaneError(applications.error())}};
  return {arguments, AppBuildScope::remoteHelperCommand(*applications)};
}

HelperSessions::HelperSessions(Factory makeSession, Remote remote)
    : makeSession_(std::move(makeSession)), remote_(std::move(remote)) {}

HelperSessions::Key HelperSessions::key(const std::string& address, std::string_view operation) {
  return {address,
          operation == HelperOperations::observationStamp || operation == HelperOperations::syncHint,
          operation == MacPowerContract::write};
}

Expected<HelperSessions::Session, QuorvaneError> HelperSessions::session(const std::string& address,
                                                                        const std::string& helper,
                                                                        std::string_view operation) {
  std::lock_guard guard(lock_);
  if (closed_) return Unexpected{QuorvaneError("앱을 종료하여 도우미 연결을 닫았습니다.")};
  const Key wanted = key(address, operation);
  if (const auto found = sessions_.find(wanted); found != sessions_.end()) return found->second;

  auto made = makeSession_ ? makeSession_(address, helper) : make(wanted, helper);
  if (!made) return Unexpected{made.error()};
  sessions_.emplace(wanted, *made);
  return *made;
}

Expected<HelperSessions::Session, QuorvaneError> HelperSessions::make(const Key& key, const std::string& helper) const {
  const std::string_view serve = key.power ? HelperSession::serveMacPowerOption : HelperSession::serveReadsOption;
  if (key.address.empty()) {
    return std::make_shared<HelperSession>(helper, std::vector<std::string>{},
                                           std::vector<std::string>{std::string(serve)}, kTimeout,
                                           kLegacyProbeInterval, key.power);
  }
  if (!remote_.helperCommand) return Unexpected{remote_.helperCommand.error()};
  const std::string& helperCommand = *remote_.helperCommand;
  // The resident child runs the same remote line with the option appended.
  auto arguments = remote_.arguments(key.address, helperCommand);
  if (!arguments) return Unexpected{arguments.error()};
  auto serveArguments = remote_.arguments(key.address, helperCommand + " " + std::string(serve));
  if (!serveArguments) return Unexpected{serveArguments.error()};
  return std::make_shared<HelperSession>(std::string(HelperSession::sshExecutable), std::move(*arguments),
                                         std::move(*serveArguments), kTimeout, kLegacyProbeInterval, key.power);
}

void HelperSessions::close() {
  std::map<Key, Session> closing;
  {
    std::lock_guard guard(lock_);
    closed_ = true;
    closing = std::exchange(sessions_, {});
  }
  for (auto& [key, session] : closing) session->close();
}

}  // namespace tw
