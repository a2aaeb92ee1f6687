#include "app/power/mac_power_authenticated_transport.hpp"

#include <utility>

#include "contracts/mac_power_contract.hpp"
#include "links/controller_transport.hpp"

namespace tw {

QCoro::Task<Expected<RPCResponse, QuorvaneError>> MacPowerAuthenticatedTransport::send(
    std::string address, std::string helper, HelperSessions& sessions, RPCRequest request, MacPowerSecret& secret) {
  auto line = secret.passwordLine();
  if (!line) {
    // A line that was too long is still in the secret.
    secret.clear();
    co_return Unexpected{line.error()};
  }
  // The line lives on in the session only until it was sent; this frame
  // keeps no copy.
  secret.clear();
  auto session = sessions.session(address, helper, MacPowerContract::write);
  if (!session) co_return Unexpected{session.error()};
  const HelperSessions::Session keep = *session;
  co_return co_await keep->request(std::move(request), std::move(*line));
}

QCoro::Task<Expected<RPCResponse, QuorvaneError>> MacPowerAuthenticatedTransport::sendThroughController(
    std::string address, RPCRequest request, MacPowerSecret& secret) {
  // A copy of the hook, alive while the call runs.
  const ControllerTransport::AuthenticatedRPC hook = ControllerTransport::authenticatedRPC;
  if (!hook) {
    secret.clear();
    co_return Unexpected{QuorvaneError(noControllerMessage)};
  }
  auto line = secret.passwordLine();
  secret.clear();
  if (!line) co_return Unexpected{line.error()};
  // The hook leaves the bytes to this frame, which wipes them once it is done.
  auto reply = co_await hook(std::move(address), std::move(request), line->bytes());
  line->wipe();
  if (!reply) co_return Unexpected{QuorvaneError(reply.error().errorDescription())};
  co_return std::move(*reply);
}

}  // namespace tw
