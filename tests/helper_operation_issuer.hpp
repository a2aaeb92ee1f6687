#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "links/process_runner.hpp"
#include "platform/runtime/clock/clock.hpp"
#include "remote/host/remote_execution_context.hpp"
#include "remote/native/remote_profile_guard.hpp"
#include "remote/permits/remote_helper_operation.hpp"
#include "remote/permits/remote_native_leases.hpp"
#include "remote/protocol/remote_error.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw::testing {

// The issuing side of one helper write, as the background agent's native
// control dispatcher performs it: the authority text of the executing
// command, the peer's lease generation, the request digest, a permit with its
// lease file, the operation on a fresh helper's standard input, one reply
// decoded, and the lease removed on every path. For the tests and the test
// parent program that stand in for the agent.
struct HelperOperationIssuer {
  using Authority = std::function<std::optional<std::string>(const RemoteExecutionContext&)>;

  RemoteNativeLeases& leases;
  Authority authority;
  std::string helper;  // the helper executable
  double limit = 45;   // seconds the helper may take
  const platform::Clock* clock = &platform::Clock::system();
  // Changes the operation after its permit was issued, before it is encoded:
  // a test's way to send what the permit does not cover.
  std::function<void(RemoteHelperOperation&)> afterIssue;
  // The operation's bytes as last written to a helper.
  std::string sent;

  Expected<RPCResponse, RemoteError> issue(const RPCRequest& request, const RemoteExecutionContext& context,
                                           const std::optional<RemoteProfileGuard>& guard = std::nullopt) {
    const std::optional<std::string> text = authority ? authority(context) : std::nullopt;
    if (!text) return Unexpected{RemoteError(RemoteFailure::offline)};
    const std::string generation = leases.currentGeneration(context.peer);
    const auto digest = RemoteHelperOperation::digest(request);
    if (!digest) return Unexpected{digest.error()};
    auto permit = leases.create(context, *text, generation, *digest, guard);
    if (!permit) return Unexpected{permit.error()};
    RemoteHelperOperation operation{request, *permit};
    if (afterIssue) afterIssue(operation);
    auto reply = [&]() -> Expected<RPCResponse, RemoteError> {
      try {
        sent = json::encode(operation);
      } catch (const json::EncodeError& failure) {
        return Unexpected{RemoteError(RemoteError::Decoding{failure.what()})};
      }
      return send(sent);
    }();
    leases.remove(permit->id);
    return reply;
  }

  // Runs a fresh helper with `input` and decodes its one reply.
  Expected<RPCResponse, RemoteError> send(const std::string& input) const {
    const auto output = checkedProcess(helper, {"--remote-operation"}, input, limit, *clock);
    if (!output) return Unexpected{RemoteError(RemoteError::Platform{output.error().message})};
    auto reply = json::decode<RPCResponse>(*output, DateForm::iso8601);
    if (!reply) return Unexpected{RemoteError(RemoteError::Decoding{reply.error()})};
    return std::move(reply).value();
  }
};

}  // namespace tw::testing
