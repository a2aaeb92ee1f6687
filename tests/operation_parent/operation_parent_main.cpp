// The background agent's side of one helper write, for the end-to-end tests
// of the helper's remote-operation mode. Installed as the background agent of
// a signed fixture installation, it issues a local agent's permit for the
// request on its standard input and runs the installation's helper with it.
//
//   tw_operation_parent once|changed|twice AUTHORITY-ID TOKEN
//
// AUTHORITY-ID names the local agent's token file, whose text TOKEN is the
// permit's authority. "changed" alters the request's desired value after the
// permit was issued for it; "twice" sends the very same operation again once
// the first run has ended and its lease is gone. Each reply is printed as one
// line of JSON, or "failed <description>" when the issuing side fails.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "bundle/app_build_scope.hpp"
#include "bundle/app_bundle.hpp"
#include "platform/runtime/clock/unix_seconds.hpp"
#include "platform/runtime/clock/uptime_seconds.hpp"
#include "remote/control/control_environment.hpp"
#include "remote/permits/remote_local_consent.hpp"
#include "remote/permits/remote_native_console.hpp"
#include "tests/helper_operation_issuer.hpp"

namespace {

void print(const tw::Expected<tw::RPCResponse, tw::RemoteError>& reply) {
  if (reply) {
    std::printf("%s\n", tw::json::encode(*reply, tw::DateForm::iso8601).c_str());
  } else {
    std::printf("failed %s\n", reply.error().description().c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s once|changed|twice AUTHORITY-ID TOKEN\n", argv[0]);
    return 2;
  }
  const std::string scenario = argv[1];
  const std::string authorityID = argv[2];
  const std::string token = argv[3];
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto request = tw::json::decode<tw::RPCRequest>(text);
  if (!request) {
    std::printf("failed %s\n", request.error().c_str());
    return 1;
  }

  const std::string directory = tw::ControlEnvironment::directory().string();
  const auto& clock = tw::platform::Clock::system();
  tw::RemoteExecutionContext context;
  context.peer = "local-agent";
  context.scope = tw::RemoteNativeConsole::current();
  context.expiresAt = tw::platform::unixSeconds(clock) + 300;
  context.consentGeneration = tw::RemoteLocalConsent::generation(directory);
  context.localAuthorityID = authorityID;
  context.monotonicDeadline = tw::platform::uptimeSeconds(clock) + 60;

  tw::RemoteNativeLeases leases(directory);
  tw::testing::HelperOperationIssuer issuer{
      leases, [&](const tw::RemoteExecutionContext&) { return std::optional<std::string>(token); },
      tw::AppBuildScope::helperURL(tw::AppBundle::main()).string()};
  if (scenario == "changed") {
    issuer.afterIssue = [](tw::RemoteHelperOperation& operation) {
      if (auto& change = operation.request.macPowerChange) change->desired.seconds = change->desired.seconds.value_or(0) + 60;
    };
  }
  print(issuer.issue(*request, context));
  if (scenario == "twice") print(issuer.send(issuer.sent));
  return 0;
}
