#include "links/controller_transport.hpp"

namespace tw {

std::string ControllerTransportError::errorDescription() const {
  if (const auto* error = std::get_if<QuorvaneError>(&failure)) return error->message;
  return std::string(description(std::get<DisplayConnectionError>(failure)));
}

ControllerTransport::RPC ControllerTransport::rpc;
ControllerTransport::AuthenticatedRPC ControllerTransport::authenticatedRPC;
ControllerTransport::ConnectionsRead ControllerTransport::connectionsRead;
ControllerTransport::ConnectionToggle ControllerTransport::connectionToggle;

}  // namespace tw
