#pragma once

#include <qcoro/qcorotask.h>

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "connection_menu/display_connection_error.hpp"
#include "base/expected.hpp"
#include "base/quorvane_error.hpp"
#include "rpc/rpc_request.hpp"
#include "rpc/rpc_response.hpp"

namespace tw {

// How a request through the controller failed: a message, or the connection
// menu's missing Accessibility permission, which callers handle apart from
// every other failure.
struct ControllerTransportError {
  std::variant<QuorvaneError, DisplayConnectionError> failure;

  ControllerTransportError(QuorvaneError error) : failure(std::move(error)) {}
  ControllerTransportError(DisplayConnectionError error) : failure(error) {}

  bool permissionRequired() const {
    const auto* error = std::get_if<DisplayConnectionError>(&failure);
    return error && *error == DisplayConnectionError::permission;
  }
  std::string errorDescription() const;

  friend bool operator==(const ControllerTransportError&, const ControllerTransportError&) = default;
};

// The process-wide hooks through which code of a settings client reaches the
// background controller without knowing about sockets. Each is empty until
// the controller client installs it, once at start and before anything calls
// it; callers only read them. Every call is one request to the controller.
struct ControllerTransport {
  template <class T>
  using Result = QCoro::Task<Expected<T, ControllerTransportError>>;

  // A helper request for the Mac at `address`.
  using RPC = std::function<Result<RPCResponse>(std::string address, RPCRequest request)>;
  // A helper request that carries the user's password (its bytes with the
  // final line feed). The bytes stay the caller's, to keep alive until the
  // call has finished and to wipe afterwards.
  using AuthenticatedRPC =
      std::function<Result<RPCResponse>(std::string address, RPCRequest request, std::string_view password)>;
  // The display connection list as JSON bytes; true lets the reader open
  // System Settings itself.
  using ConnectionsRead = std::function<Result<std::string>(bool prepareSettings)>;
  // Presses one display connection row, given as the JSON of its entry.
  using ConnectionToggle = std::function<Result<void>(std::string entry)>;

  static RPC rpc;
  static AuthenticatedRPC authenticatedRPC;
  static ConnectionsRead connectionsRead;
  static ConnectionToggle connectionToggle;
};

}  // namespace tw
