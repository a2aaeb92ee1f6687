#include <qcoro/qcorofuture.h>

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <array>
#include <string_view>

#include "base/text_clip.hpp"
#include "contracts/mac_power_contract.hpp"
#include "controller/model/quorvane_model.hpp"
#include "links/controller_transport.hpp"
#include "links/helper_session.hpp"
#include "rpc/display_sleep_command.hpp"
#include "rpc/operation_names.hpp"
#include "platform/mac/services/tool.hpp"
#include "remote/authority/remote_local_rpc_policy.hpp"

namespace tw {
namespace {

// The writes to this Mac's displays that a remote command's own route carries
// under its permit.
constexpr std::array<std::string_view, 5> kNativeWriteOperations = {
    HelperOperations::applyLocal, HelperOperations::applyLinks, HelperOperations::previewDisplaySettings,
    HelperOperations::reserveLocal, HelperOperations::checkpoint};

bool isNativeWrite(std::string_view operation) {
  return std::find(kNativeWriteOperations.begin(), kNativeWriteOperations.end(), operation) !=
         kNativeWriteOperations.end();
}

bool travelsBySession(std::string_view operation) {
  const auto reads = HelperSession::operations();
  return operation == MacPowerContract::write || std::find(reads.begin(), reads.end(), operation) != reads.end();
}

// Blanking must answer while the person still looks at the screen.
double oneShotTimeLimit(std::string_view operation) { return operation == DisplaySleepCommand::operation ? 18 : 45; }

// A helper's standard error becomes the shown message; a helper on another
// Mac could print without end, so only its start is kept.
constexpr size_t kHelperMessageLimit = 512;

QuorvaneError helperFailure(const QuorvaneError& failure) {
  return QuorvaneError(clipGraphemes(failure.message, kHelperMessageLimit));
}

// One run of a helper for one request, on a pool thread. The reply is one
// line at most as long as a session accepts, decoded strictly.
Expected<RPCResponse, ModelError> runOneShot(const ModelEnvironment::ProcessRun& run, const platform::Clock& clock,
                                             const std::string& executable, const std::vector<std::string>& arguments,
                                             const std::string& encoded, double timeLimit) {
  auto output = run(executable, arguments, encoded, timeLimit, clock, HelperSession::replyLimit + 1);
  if (!output) return Unexpected{helperFailure(output.error())};
  auto reply = json::decode<RPCResponse>(*output, DateForm::iso8601);
  if (!reply) return Unexpected{QuorvaneError(reply.error())};
  if (!reply->ok) return Unexpected{QuorvaneError(reply->error.value_or("도우미 요청 실패"))};
  return std::move(*reply);
}

}  // namespace

QCoro::Task<Expected<RPCResponse, ModelError>> QuorvaneModel::rpc(std::string address, RPCRequest request,
                                                                  ControlContext context) {
  // Work of a control command reaches only this Mac, and only while the
  // command runs and owns the model.
  if (auto active = RemoteControlTaskScope::requireActive(context); !active) co_return Unexpected{active.error()};
  if (context.token && remoteTransactionID && context.token->id() != *remoteTransactionID) {
    co_return Unexpected{RemoteFailure::expired};
  }
  if (auto local = RemoteLocalRPCPolicy::require(address, RemoteControlTaskScope::localOnly(context)); !local) {
    co_return Unexpected{local.error()};
  }

  request.protocolVersion = RPCRequest::currentProtocolVersion;

  if (context.token && remoteNativeRequest && isNativeWrite(request.operation)) {
    // A copy: the command may end, and clear its route, while this request runs.
    const auto route = remoteNativeRequest;
    co_return co_await route(std::move(address), std::move(request), std::move(context));
  }
  if (environment_.helperRoute) co_return co_await environment_.helperRoute(std::move(address), std::move(request));

  if (isSettingsClient) {
    const auto forward = ControllerTransport::rpc;
    if (!forward) co_return Unexpected{QuorvaneError("백그라운드 제어기에 연결하지 못했습니다.")};
    auto reply = co_await forward(std::move(address), std::move(request));
    if (!reply) co_return Unexpected{QuorvaneError(reply.error().errorDescription())};
    co_return std::move(*reply);
  }

  if (travelsBySession(request.operation)) {
    auto session = helperSessions.session(address, helper, request.operation);
    if (!session) co_return Unexpected{session.error()};
    // The session stays alive through the request even if the cache closes.
    const auto held = *session;
    auto reply = co_await held->request(std::move(request));
    if (!reply) co_return Unexpected{reply.error()};
    co_return std::move(*reply);
  }

  std::string executable = helper;
  std::vector<std::string> arguments;
  if (!address.empty()) {
    auto ssh = platform::tool(HelperSession::sshExecutable);
    if (!ssh) co_return Unexpected{QuorvaneError(ssh.error())};
    if (!environment_.remote.helperCommand) co_return Unexpected{environment_.remote.helperCommand.error()};
    auto sshArguments = environment_.remote.arguments(address, *environment_.remote.helperCommand);
    if (!sshArguments) co_return Unexpected{sshArguments.error()};
    executable = std::move(*ssh);
    arguments = std::move(*sshArguments);
  }
  std::string encoded;
  try {
    encoded = json::encode(request);
  } catch (const json::EncodeError& failure) {
    co_return Unexpected{QuorvaneError(failure.what())};
  }
  const double timeLimit = oneShotTimeLimit(request.operation);
  // The run blocks its thread until the helper ends; the main loop goes on.
  // The call is built apart from the co_await: a lambda made inside an
  // awaited expression is destroyed twice by some compilers.
  auto runOnce = [run = environment_.runProcess, clock = environment_.clock, executable, arguments,
                  encoded = std::move(encoded),
                  timeLimit] { return runOneShot(run, *clock, executable, arguments, encoded, timeLimit); };
  auto pending = QtConcurrent::run(oneShotPool_.get(), std::move(runOnce));
  auto reply = co_await pending;
  co_return reply;
}

}  // namespace tw
