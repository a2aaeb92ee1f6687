#include "helper/core/mac_power_requests.hpp"

#include "bundle/app_update_gate.hpp"
#include "helper/core/helper_context.hpp"
#include "helper/core/helper_entry.hpp"
#include "helper/core/machine_identity.hpp"
#include "helper/core/preview_gate.hpp"
#include "helper/native/mac_power_control.hpp"
#include "helper/native/mac_power_session_server.hpp"
#include "observation/executable_generation.hpp"

namespace tw {

HelperOutcome MacPowerRequests::change(const RPCRequest& request, std::optional<std::string_view> password,
                                       const std::optional<AdmissionHook>& admission) {
  return withoutPreview([&]() -> HelperOutcome {
    const MacPowerAdmission check = admission ? MacPowerAdmission(*admission)
                                              : MacPowerAdmission([]() -> Expected<void, RemoteFailure> { return {}; });
    auto reply = MacPowerControl::apply(request, password, MacPowerControl::nativeHooks(machineIdentity()), check);
    if (!reply) return Unexpected{HelperFailure(reply.error())};
    return std::move(*reply);
  });
}

void MacPowerRequests::serveSession(const HelperContext& context, const HelperStreams& streams) {
  // The executable as resolved at start: a replaced file ends the session.
  const ExecutableGeneration generation(context.helperExecutable.string());
  MacPowerSessionServer::Options options;
  options.input = streams.input;
  options.output = streams.output;
  options.current = [&generation] { return generation.isCurrent(); };
  if (context.updateRootID) options.drainNotification = *context.updateRootID + ".prepareHelperUpdate";
  options.drainAllowed = [&context] { return AppUpdateGate::helperBlocked(context.helperExecutable); };
  options.apply = [](const RPCRequest& request,
                     std::optional<std::string_view> password) -> Expected<RPCResponse, std::string> {
    auto reply = change(request, password, std::nullopt);
    if (!reply) return Unexpected{replyError(reply.error())};
    return std::move(*reply);
  };
  MacPowerSessionServer::serve(options);
}

RPCResponse MacPowerRequests::authorisedChange(int input) {
  RPCResponse reply;
  reply.error = "Mac 전원 설정 인증 요청을 읽지 못했습니다.";
  auto read = MacPowerControl::authenticatedRequest(input);
  if (!read) return reply;
  auto& [request, password] = *read;
  auto changed = change(request, password.bytes(), std::nullopt);
  password.wipe();
  if (changed) return std::move(*changed);
  reply.error = replyError(changed.error());
  reply.macPower = MacPowerControl::read(machineIdentity());
  return reply;
}

}  // namespace tw
